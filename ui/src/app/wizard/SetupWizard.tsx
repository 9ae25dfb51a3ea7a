import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import { COMPLETE_STATUS, useDownload } from "../../server/download/DownloadProvider";
import { installerApi } from "../../server/installerApi";
import { installWithProgress } from "../../server/installWithProgress";
import { serverApi } from "../../server/serverApi";
import type { InstallProgress } from "../../server/types";
import { errorText } from "../../shared/bridge";
import { Button } from "../../shared/components/Button";
import { useKeepFocus } from "../../shared/focus";
import { onLayer } from "../../shared/layers";
import { pollIntervals, queryKeys } from "../../shared/queryKeys";
import { llmMemoryApi } from "../../sysinfo/llmMemoryApi";
import { systemApi } from "../../sysinfo/systemApi";
import { markSetupComplete } from "./setupComplete";
import { DoneStep } from "./steps/DoneStep";
import { DownloadStep } from "./steps/DownloadStep";
import { InstallStep } from "./steps/InstallStep";
import { McpStep } from "./steps/McpStep";
import { ModelStep } from "./steps/ModelStep";
import { StartStep } from "./steps/StartStep";
import { TestStep } from "./steps/TestStep";
import { UseCaseStep } from "./steps/UseCaseStep";
import { WelcomeStep } from "./steps/WelcomeStep";
import { serverExitedText, waitForServer } from "./waitForServer";
import {
  offeredModels,
  ramGB,
  type RecommendedModel,
  stepAfterModel,
  type UseCaseId,
  type WizardStep,
  wizardServerConfig,
  wizardSteps,
} from "./wizardData";

export interface SetupWizardProps {
  onComplete: () => void;
  onSkip: () => void;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The model name the download provider reports for a file: without its ".gguf" ending. */
const pullName = (filename: string) => filename.replace(/\.gguf$/i, "");

function StepIndicator({ step }: { step: WizardStep }) {
  const current = wizardSteps.indexOf(step);
  return (
    <div data-testid="wizard-steps" aria-label={`Step ${current + 1} of ${wizardSteps.length}`} className="mb-5 flex items-center justify-center gap-1.5">
      {wizardSteps.map((name, i) => (
        <span
          key={name}
          data-step={name}
          className={`h-1.5 rounded-full transition-all ${i === current ? "w-8 bg-primary" : i < current ? "w-1.5 bg-primary/50" : "w-1.5 bg-border"}`}
        />
      ))}
    </div>
  );
}

/** Where each step's Back button leads (the download step goes back to the choice of model, past the install). */
const previousStep: Partial<Record<WizardStep, WizardStep>> = {
  usecase: "welcome",
  model: "usecase",
  install: "model",
  download: "model",
  start: "download",
  test: "start",
  mcp: "test",
};

/** Walks a new user from nothing to a running local model, over the whole window. */
export function SetupWizard({ onComplete, onSkip }: SetupWizardProps) {
  const client = useQueryClient();
  const navigate = useNavigate();
  const download = useDownload();
  const [step, setStep] = useState<WizardStep>("welcome");
  const [useCase, setUseCase] = useState<UseCaseId | null>(null);
  const [selected, setSelected] = useState<RecommendedModel | null>(null);
  const [installProgress, setInstallProgress] = useState<InstallProgress | null>(null);
  const [installing, setInstalling] = useState(false);
  const [downloading, setDownloading] = useState(false);
  const [starting, setStarting] = useState(false);
  const [testing, setTesting] = useState(false);
  const [testReply, setTestReply] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const memory = useQuery({ queryKey: queryKeys.sysinfo.memory, queryFn: systemApi.getMemory, refetchInterval: false });
  const installStatus = useQuery({
    queryKey: queryKeys.server.installStatus,
    queryFn: installerApi.status,
    refetchInterval: installing ? pollIntervals.installStatusWhileInstalling : false,
  });
  const localModels = useQuery({
    queryKey: queryKeys.server.models,
    queryFn: serverApi.listModels,
    refetchInterval: downloading ? pollIntervals.modelsWhileDownloading : false,
  });
  const health = useQuery({
    queryKey: queryKeys.server.health,
    queryFn: serverApi.health,
    refetchInterval: starting ? pollIntervals.healthWhileStarting : false,
  });

  const ram = ramGB(memory.data);
  const offered = offeredModels(useCase, ram);
  useEffect(() => {
    if (offered.length > 0 && !selected) setSelected(offered[0]);
  }, [offered, selected]);

  const go = (next: WizardStep) => {
    setError(null);
    setStep(next);
  };
  const finish = (route?: string) => {
    markSetupComplete();
    onComplete();
    if (route) navigate(route);
  };

  // Asks afresh: the install at start-up or a download elsewhere may have finished meanwhile.
  const nextAfterModel = async () => {
    if (!selected) return;
    const [status, models] = await Promise.all([installStatus.refetch(), localModels.refetch()]);
    if (alive.current) go(stepAfterModel(status.data ?? installStatus.data, models.data ?? localModels.data, selected.filename));
  };

  const install = async () => {
    setInstalling(true);
    setError(null);
    try {
      await installWithProgress(setInstallProgress);
      if (!alive.current) return;
      setInstalling(false);
      void client.invalidateQueries({ queryKey: queryKeys.server.installStatus });
      // A model file already in the folder needs no download (the provider would ask to replace it).
      const models = await serverApi.listModels().catch(() => []);
      if (!alive.current) return;
      go(selected && models.some((model) => model.name === selected.filename) ? "start" : "download");
    } catch (reason) {
      if (!alive.current) return;
      setError(errorText(reason));
      setInstalling(false);
    }
  };

  // The download step ends on the provider's own outcome for this file: its completion, or its failure.
  const { activePull, errorToast, isPulling, pull } = download;
  const errorAtPull = useRef<typeof errorToast>(null);
  const sawPulling = useRef(false);
  useEffect(() => {
    if (!downloading || !selected) return;
    const name = pullName(selected.filename);
    if (isPulling) sawPulling.current = true;
    if (activePull?.modelName === name && activePull.status === COMPLETE_STATUS) {
      setDownloading(false);
      go("start");
    } else if (errorToast && errorToast !== errorAtPull.current && errorToast.modelName === name) {
      setDownloading(false);
      setError(errorToast.message);
    } else if (sawPulling.current && !isPulling) {
      // Ended without an outcome: the download was called off before it started.
      setDownloading(false);
    }
  }, [downloading, selected, activePull, errorToast, isPulling]);
  const startDownload = () => {
    if (!selected) return;
    errorAtPull.current = errorToast;
    sawPulling.current = false;
    setDownloading(true);
    setError(null);
    pull(selected.repoId, selected.filename);
  };

  const startServer = async () => {
    if (!selected) return;
    setStarting(true);
    setError(null);
    try {
      if (memory.data) await serverApi.setConfig(wizardServerConfig(selected.size, memory.data));
      await installerApi.loadModel(selected.filename);
    } catch (reason) {
      if (alive.current) {
        setError(errorText(reason));
        setStarting(false);
      }
      return;
    }
    void (async () => {
      const outcome = await waitForServer({
        connected: async () => (await serverApi.health()).connected,
        running: async () => (await llmMemoryApi.memory()).running,
        logs: serverApi.getLogs,
        sleep,
        cancelled: () => !alive.current,
      });
      if (outcome.kind === "cancelled" || !alive.current) return;
      setStarting(false);
      if (outcome.kind === "connected") {
        void client.invalidateQueries({ queryKey: queryKeys.server.all });
        go("test");
      } else if (outcome.kind === "exited") {
        setError(serverExitedText(outcome.lines));
      } else {
        setError("Server took too long to start. Check the Console for details.");
      }
    })();
  };

  const runTest = async () => {
    if (!selected) return;
    setTesting(true);
    setTestReply(null);
    setError(null);
    try {
      const result = await serverApi.testChat(selected.filename);
      if (!alive.current) return;
      if (result.success) setTestReply(result.response || "Success!");
      else setError(result.error || "Test failed");
    } catch (reason) {
      if (alive.current) setError(errorText(reason));
    } finally {
      if (alive.current) setTesting(false);
    }
  };

  const connected = health.data?.connected === true;

  // The Back button is disabled while the step's work runs.
  const previous = previousStep[step];
  const back = previous && (
    <Button data-wizard-back disabled={installing || downloading || starting} onClick={() => go(previous)}>
      Back
    </Button>
  );

  // The keys after a step's button go to the control the user goes on with: the next step's first one (not its
  // Back button), the card while a step's work runs, the button that appears when it is done.
  const card = useRef<HTMLDivElement>(null);
  useKeepFocus(card, [step, installing, downloading, starting, connected, testing, testReply, error], ":not([data-wizard-back])");

  const content = (() => {
    switch (step) {
      case "welcome":
        return (
          <WelcomeStep
            memory={memory.data}
            onNext={() => go("usecase")}
            onSkip={() => {
              markSetupComplete();
              onSkip();
            }}
          />
        );
      case "usecase":
        return (
          <UseCaseStep
            useCase={useCase}
            onChoose={(id) => {
              setUseCase(id);
              setSelected(null);
            }}
            back={back}
            onNext={() => go("model")}
          />
        );
      case "model":
        return <ModelStep ram={ram} offered={offered} selected={selected} onSelect={setSelected} back={back} onNext={() => void nextAfterModel()} />;
      case "install":
        return <InstallStep progress={installProgress} installing={installing} back={back} onInstall={() => void install()} />;
      case "download":
        return <DownloadStep model={selected} pull={activePull} downloading={downloading} isPulling={isPulling} back={back} onDownload={startDownload} />;
      case "start":
        return <StartStep model={selected} starting={starting} connected={connected} back={back} onStart={() => void startServer()} onNext={() => go("test")} />;
      case "test":
        return <TestStep testing={testing} reply={testReply} back={back} onRun={() => void runTest()} onNext={() => go("mcp")} />;
      case "mcp":
        return <McpStep back={back} onNext={() => go("done")} />;
      case "done":
        return <DoneStep onFinish={finish} />;
    }
  })();

  return (
    <div data-testid="setup-wizard" data-step={step} style={onLayer("screen")} className="fixed inset-0 flex items-center justify-center bg-surface p-6">
      <div className="flex max-h-[85vh] w-[560px] max-w-full flex-col">
        <StepIndicator step={step} />
        <div ref={card} className="min-h-0 overflow-y-auto rounded-2xl border border-border bg-surface-alt p-7 shadow-2xl shadow-black/20">
          {content}
          {error && (
            <p role="alert" className="mt-4 max-h-48 overflow-y-auto whitespace-pre-wrap break-words rounded-lg border border-danger/30 bg-danger/10 px-3 py-2 text-sm text-danger">
              {error}
            </p>
          )}
        </div>
      </div>
    </div>
  );
}
