import { useQueryClient } from "@tanstack/react-query";
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText, listenEvent, type Unlisten } from "../../shared/bridge";
import { Button } from "../../shared/components/Button";
import { Modal } from "../../shared/components/Modal";
import { StatusDot } from "../../shared/components/StatusDot";
import { formatBytes } from "../../shared/format";
import { queryKeys } from "../../shared/queryKeys";
import { serverApi } from "../serverApi";
import type { PullProgress } from "../types";
import {
  addSpeedSample,
  cutStatus,
  formatEta,
  formatSpeed,
  percentOf,
  pullModelName,
  UNKNOWN_FIGURE,
  type SpeedSample,
} from "./downloadFigures";

/** The running download as the screens see it; every figure is display text except `percent`. */
export interface ActivePull {
  modelName: string;
  status: string;
  /** 0 to 100 with at most one decimal. */
  percent: number;
  speed: string;
  eta: string;
  downloaded: string;
  total: string;
}

export interface DownloadError {
  modelName: string;
  message: string;
}

export interface DownloadContextValue {
  activePull: ActivePull | null;
  /** Starts a download of `filename` from the repository unless one is running; the outcome shows in `activePull` and `errorToast`. */
  pull: (repoId: string, filename: string) => void;
  isPulling: boolean;
  errorToast: DownloadError | null;
  dismissError: () => void;
}

const idle: DownloadContextValue = {
  activePull: null,
  pull: () => {},
  isPulling: false,
  errorToast: null,
  dismissError: () => {},
};

const DownloadContext = createContext<DownloadContextValue>(idle);

/** The application's one model download; outside a provider nothing runs and `pull` does nothing. */
export function useDownload(): DownloadContextValue {
  return useContext(DownloadContext);
}

/** The status of a download once the file is in place (the core answered): the card says it, not the 100% event. */
export const COMPLETE_STATUS = "Complete!";

/** How long "Complete!" stays before another download may start. */
export const COMPLETE_HOLD_MS = 3000;

export const PULL_PROGRESS_EVENT = "pull-progress";

interface ReplaceQuestion {
  filename: string;
  answer: (replace: boolean) => void;
}

/**
 * Holds the one model download that runs at a time, for every screen: it starts `download_model`, follows its
 * `pull-progress` events and works out percent, speed and remaining time.
 */
export function DownloadProvider({ children }: { children: ReactNode }) {
  const client = useQueryClient();
  const [activePull, setActivePull] = useState<ActivePull | null>(null);
  const [isPulling, setIsPulling] = useState(false);
  const [errorToast, setErrorToast] = useState<DownloadError | null>(null);
  const [question, setQuestion] = useState<ReplaceQuestion | null>(null);
  // Kept outside the rendering state so that two pulls in the same instant cannot both pass.
  const busy = useRef(false);
  const samples = useRef<SpeedSample[]>([]);
  const holdTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(holdTimer.current), []);

  const finish = useCallback(() => {
    busy.current = false;
    setActivePull(null);
    setIsPulling(false);
  }, []);

  // A file of the same name may come from another repository: the user decides whether it is replaced.
  const mayReplace = useCallback(
    async (filename: string) => {
      let names: string[];
      try {
        const models = await client.fetchQuery({ queryKey: queryKeys.server.models, queryFn: serverApi.listModels, staleTime: 0 });
        names = models.map((model) => model.name);
      } catch {
        return true; // the download itself reports what is wrong with the folder
      }
      if (!names.includes(filename)) return true;
      return new Promise<boolean>((resolve) => setQuestion({ filename, answer: resolve }));
    },
    [client],
  );

  const pull = useCallback(
    async (repoId: string, filename: string) => {
      if (busy.current) return;
      busy.current = true;
      setIsPulling(true);
      setErrorToast(null);
      samples.current = [];
      const modelName = pullModelName(filename);

      if (!(await mayReplace(filename))) {
        finish();
        return;
      }
      setActivePull({ modelName, status: "Starting download...", percent: 0, speed: UNKNOWN_FIGURE, eta: UNKNOWN_FIGURE, downloaded: "0 B", total: UNKNOWN_FIGURE });

      let unlisten: Unlisten | undefined;
      try {
        unlisten = await listenEvent<PullProgress>(PULL_PROGRESS_EVENT, ({ payload }) => {
          const { status, total, completed } = payload;
          if (total > 0 && completed > 0) {
            const speed = addSpeedSample(samples.current, { at: Date.now(), completed });
            const remaining = speed > 0 ? (total - completed) / speed : 0;
            setActivePull({
              modelName,
              status,
              percent: percentOf(completed, total),
              speed: formatSpeed(speed),
              eta: formatEta(remaining),
              downloaded: formatBytes(completed),
              total: formatBytes(total),
            });
          } else {
            setActivePull((current) => (current ? { ...current, status } : current));
          }
        });
        await serverApi.downloadModel(repoId, filename);
        setActivePull((current) => ({
          modelName,
          status: COMPLETE_STATUS,
          percent: 100,
          speed: UNKNOWN_FIGURE,
          eta: UNKNOWN_FIGURE,
          downloaded: current?.downloaded ?? "0 B",
          total: current?.total ?? UNKNOWN_FIGURE,
        }));
        void client.invalidateQueries({ queryKey: queryKeys.server.models });
        holdTimer.current = setTimeout(finish, COMPLETE_HOLD_MS);
      } catch (reason) {
        finish();
        setErrorToast({ modelName, message: errorText(reason) });
      } finally {
        unlisten?.();
      }
    },
    [client, finish, mayReplace],
  );

  const dismissError = useCallback(() => setErrorToast(null), []);

  const value = useMemo(
    () => ({ activePull, pull: (repoId: string, filename: string) => void pull(repoId, filename), isPulling, errorToast, dismissError }),
    [activePull, pull, isPulling, errorToast, dismissError],
  );

  const answer = (replace: boolean) => {
    question?.answer(replace);
    setQuestion(null);
  };

  return (
    <DownloadContext.Provider value={value}>
      {children}
      {question && (
        <Modal title="Replace the existing file?" onClose={() => answer(false)} width={440}>
          <p className="break-words text-sm text-text">
            <span className="font-mono text-[13px]">{question.filename}</span> is already in your models folder.
          </p>
          <p className="mt-2 text-sm text-text-muted">
            Downloading it again replaces that file once the new copy is complete. Until then the current file stays as it is.
          </p>
          <div className="mt-5 flex justify-end gap-2">
            <Button onClick={() => answer(false)}>Cancel</Button>
            <Button variant="primary" onClick={() => answer(true)}>
              Replace
            </Button>
          </div>
        </Modal>
      )}
    </DownloadContext.Provider>
  );
}

/** The small card that follows the running download, or tells why it failed (the frame places it). */
export function DownloadProgressCard() {
  const { activePull, errorToast, dismissError } = useDownload();

  if (activePull) {
    const done = activePull.status === COMPLETE_STATUS;
    return (
      <div
        data-testid="download-progress"
        role="status"
        className="w-[320px] rounded-lg border border-border bg-surface-alt p-3 shadow-xl shadow-black/30"
      >
        <div className="flex items-center justify-between gap-3 text-sm">
          <span className="max-w-[200px] truncate font-medium text-text" title={activePull.modelName}>
            {activePull.modelName}
          </span>
          <span className="shrink-0 tabular-nums text-text-muted">{activePull.percent}%</span>
        </div>
        <div className="mt-2 h-1.5 overflow-hidden rounded-full bg-surface-hover">
          <div
            className={`h-full rounded-full transition-[width] duration-300 ${done ? "bg-success" : "bg-primary"}`}
            style={{ width: `${activePull.percent}%` }}
          />
        </div>
        <div className="mt-2 flex items-center justify-between gap-3 text-xs text-text-muted">
          <span className="min-w-0 truncate">{done ? COMPLETE_STATUS : cutStatus(activePull.status)}</span>
          <span className="shrink-0 tabular-nums">{activePull.speed}</span>
        </div>
      </div>
    );
  }

  if (errorToast) {
    return (
      <div
        data-testid="download-error"
        role="alert"
        className="w-[384px] rounded-lg border border-danger bg-surface-alt p-3 shadow-xl shadow-black/30"
      >
        <div className="flex items-center justify-between gap-3">
          <span className="flex items-center gap-2 text-sm font-medium text-danger">
            <StatusDot tone="danger" />
            Download Failed
          </span>
          <button
            type="button"
            aria-label="Dismiss"
            onClick={dismissError}
            className="flex h-6 w-6 items-center justify-center rounded-md text-text-muted transition-colors hover:bg-surface-hover hover:text-text"
          >
            ×
          </button>
        </div>
        <p className="mt-1.5 truncate text-sm text-text" title={errorToast.modelName}>
          {errorToast.modelName}
        </p>
        <div className="mt-2 max-h-32 overflow-y-auto whitespace-pre-wrap break-words rounded-md bg-danger/10 px-2.5 py-2 text-xs text-danger [overflow-wrap:anywhere]">
          {errorToast.message}
        </div>
      </div>
    );
  }

  return null;
}
