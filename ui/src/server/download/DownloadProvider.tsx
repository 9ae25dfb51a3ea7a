import type { ReactNode } from "react";

/** The running download as the screens see it; every figure is display text except `percent`. */
export interface ActivePull {
  modelName: string;
  status: string;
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
  pull: (repoId: string, filename: string) => void;
  isPulling: boolean;
  errorToast: DownloadError | null;
  dismissError: () => void;
}

const idle: DownloadContextValue = { activePull: null, pull: () => {}, isPulling: false, errorToast: null, dismissError: () => {} };

/** The application's one model download; nothing runs in this build yet. */
export function useDownload(): DownloadContextValue {
  return idle;
}

/**
 * Holds the one model download that runs at a time, for every screen.
 * Downloads are not offered in this build yet, so it only passes its children through.
 */
export function DownloadProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

/** The floating card that follows a running download; nothing runs in this build yet. */
export function DownloadProgressCard() {
  return null;
}
