import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useNavigate } from "react-router-dom";
import { COMPLETE_STATUS, useDownload } from "../../server/download/DownloadProvider";
import { installerApi } from "../../server/installerApi";
import { installWithProgress } from "../../server/installWithProgress";
import { InstallProgressBar } from "../../server/ServerInstallCard";
import { serverApi } from "../../server/serverApi";
import type { InstallProgress } from "../../server/types";
import { errorText } from "../../shared/bridge";
import { Button } from "../../shared/components/Button";
import { StatusDot } from "../../shared/components/StatusDot";
import { onLayer } from "../../shared/layers";
import { pollIntervals, queryKeys } from "../../shared/queryKeys";
import { llmMemoryApi } from "../../sysinfo/llmMemoryApi";
import { systemApi } from "../../sysinfo/systemApi";
import type { SystemMemory } from "../../sysinfo/types";
import { markSetupComplete } from "./setupComplete";
import { serverExitedText, waitForServer } from "./waitForServer";
import {
  offeredModels,
  ramGB,
  type RecommendedModel,
  stepAfterModel,
  type UseCaseId,
  useCases,
  type WizardStep,
  wizardServerConfig,
  wizardSteps,
} from "./wizardData";
import { wizardLogo } from "./wizardLogo";

export interface SetupWizardProps {
  onComplete: () => void;
  onSkip: () => void;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const GiB = 1024 ** 3;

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

function Heading({ children }: { children: ReactNode }) {
  return <h1 className="text-xl font-semibold tracking-tight text-text">{children}</h1>;
}

function Text({ children }: { children: ReactNode }) {
  return <p className="mt-2 text-sm leading-relaxed text-text-muted">{children}</p>;
}

function Actions({ children }: { children: ReactNode }) {
  return <div className="mt-6 flex items-center justify-between gap-3">{children}</div>;
}

function ProgressBar({ percent, done = false }: { percent: number; done?: boolean }) {
  return (
    <div className="h-1.5 w-full overflow-hidden rounded-full bg-surface-hover">
      <div className={`h-full rounded-full transition-[width] duration-300 ${done ? "bg-success" : "bg-primary"}`} style={{ width: `${percent}%` }} />
    </div>
  );
}

function MemoryBox({ memory }: { memory: SystemMemory }) {
  const ram = ramGB(memory);
  if (memory.gpu_memory > 0) {
    return (
      <>
        <strong className="text-text">
          {Math.round(memory.gpu_memory / GiB)} GB {memory.unified_memory ? "unified" : "GPU"} memory
        </strong>
        {memory.unified_memory ? " (Apple Silicon)" : ` · ${ram} GB system RAM`}
      </>
    );
  }
  return (
    <>
      <strong className="text-text">{ram} GB RAM</strong> detected
    </>
  );
}

function choiceClass(chosen: boolean) {
  return `w-full rounded-lg border px-4 py-3 text-left transition-colors ${
    chosen ? "border-primary bg-primary/10 ring-1 ring-primary" : "border-border bg-surface hover:bg-surface-hover"
  }`;
}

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

  const content = (() => {
    switch (step) {
      case "welcome":
        return (
          <div className="text-center">
            <img src={wizardLogo} alt="Kestrune" width={64} height={64} className="mx-auto h-16 w-16 rounded-2xl" />
            <div className="mt-4">
              <Heading>Welcome to Kestrune</Heading>
            </div>
            <Text>
              Let's get you set up with a local AI assistant that runs entirely on your machine. No cloud, no accounts, no data leaving your
              computer.
            </Text>
            {memory.data && (
              <p data-testid="wizard-memory" className="mx-auto mt-4 inline-block rounded-lg border border-border bg-surface px-4 py-2 text-sm text-text-muted">
                <MemoryBox memory={memory.data} />
              </p>
            )}
            <div className="mt-6 flex flex-col items-center gap-2">
              <Button variant="primary" className="w-48" onClick={() => go("usecase")}>
                Get Started
              </Button>
              <Button
                variant="ghost"
                size="sm"
                onClick={() => {
                  markSetupComplete();
                  onSkip();
                }}
              >
                Skip setup — I know what I'm doing
              </Button>
            </div>
          </div>
        );
      case "usecase":
        return (
          <div>
            <Heading>What will you use your LLM for?</Heading>
            <Text>This helps us recommend the best model for you.</Text>
            <div className="mt-4 grid grid-cols-2 gap-3">
              {useCases.map((item) => (
                <button
                  key={item.id}
                  type="button"
                  aria-pressed={useCase === item.id}
                  className={choiceClass(useCase === item.id)}
                  onClick={() => {
                    setUseCase(item.id);
                    setSelected(null);
                  }}
                >
                  <span className="font-mono text-base font-semibold text-primary">{item.icon}</span>
                  <span className="mt-1 block text-sm font-medium text-text">{item.label}</span>
                  <span className="mt-0.5 block text-xs text-text-muted">{item.description}</span>
                </button>
              ))}
            </div>
            <Actions>
              <Button onClick={() => go("welcome")}>Back</Button>
              <Button variant="primary" disabled={!useCase} onClick={() => go("model")}>
                Next
              </Button>
            </Actions>
          </div>
        );
      case "model":
        return (
          <div>
            <Heading>Choose your model</Heading>
            <Text>
              Based on your {ram} GB RAM, here are the best options. We recommend the first one.
            </Text>
            <div className="mt-4 space-y-2">
              {offered.map((model) => (
                <button
                  key={model.filename}
                  type="button"
                  aria-pressed={selected?.filename === model.filename}
                  className={choiceClass(selected?.filename === model.filename)}
                  onClick={() => setSelected(model)}
                >
                  <span className="flex items-baseline justify-between gap-3">
                    <span className="text-sm font-medium text-text">{model.name}</span>
                    <span className="shrink-0 font-mono text-xs text-text-muted">{model.size}</span>
                  </span>
                  <span className="mt-0.5 block text-xs text-text-muted">{model.description}</span>
                  <span className="mt-1 block text-[11px] text-text-muted/80">Requires ~{model.minRamGB} GB RAM</span>
                </button>
              ))}
            </div>
            <Actions>
              <Button onClick={() => go("usecase")}>Back</Button>
              <Button
                variant="primary"
                disabled={!selected}
                onClick={() => void nextAfterModel()}
              >
                Next
              </Button>
            </Actions>
          </div>
        );
      case "install":
        return (
          <div>
            <Heading>Install llama.cpp Server</Heading>
            <Text>
              We need to download the llama.cpp inference engine. This is a one-time setup (~50 MB) that lets your computer run AI models
              locally.
            </Text>
            {installProgress && (
              <div className="mt-4">
                <InstallProgressBar progress={installProgress} />
              </div>
            )}
            <Actions>
              <Button disabled={installing} onClick={() => go("model")}>
                Back
              </Button>
              <Button variant="primary" disabled={installing} onClick={() => void install()}>
                {installing ? "Installing..." : "Install"}
              </Button>
            </Actions>
          </div>
        );
      case "download":
        return (
          <div>
            <Heading>Download {selected?.name}</Heading>
            <Text>
              Downloading {selected?.size} from Hugging Face. This may take a few minutes depending on your internet connection.
            </Text>
            {downloading && activePull && (
              <div data-testid="wizard-download" className="mt-4 space-y-1.5">
                <div className="flex items-baseline justify-between gap-3 text-xs">
                  <span className="min-w-0 truncate text-text-muted">{activePull.status}</span>
                  <span className="shrink-0 font-mono text-text">{activePull.percent}%</span>
                </div>
                <ProgressBar percent={activePull.percent} done={activePull.percent >= 100} />
                <div className="flex items-baseline justify-between gap-3 font-mono text-[11px] text-text-muted">
                  <span>
                    {activePull.downloaded} / {activePull.total}
                  </span>
                  <span>
                    {activePull.speed} — ETA {activePull.eta}
                  </span>
                </div>
              </div>
            )}
            <Actions>
              <Button disabled={downloading} onClick={() => go("model")}>
                Back
              </Button>
              {!downloading && (
                <Button variant="primary" disabled={isPulling} onClick={startDownload}>
                  Download
                </Button>
              )}
            </Actions>
          </div>
        );
      case "start":
        return (
          <div>
            <Heading>Start the Server</Heading>
            <Text>
              Your model is ready. Let's load <strong className="text-text">{selected?.name}</strong> into memory and start the inference
              server.
            </Text>
            {starting && (
              <p className="mt-4 flex items-center gap-2 text-sm text-text-muted">
                <StatusDot tone="warning" pulse />
                Loading model into memory... this may take a moment.
              </p>
            )}
            {connected && (
              <p className="mt-4 rounded-lg border border-success/30 bg-success/10 px-3 py-2 text-sm font-medium text-success">Server is running!</p>
            )}
            <Actions>
              <Button disabled={starting} onClick={() => go("download")}>
                Back
              </Button>
              <div className="flex gap-2">
                <Button variant="primary" disabled={starting || connected} onClick={() => void startServer()}>
                  {starting ? "Starting..." : connected ? "Running" : "Start Server"}
                </Button>
                {connected && <Button onClick={() => go("test")}>Continue</Button>}
              </div>
            </Actions>
          </div>
        );
      case "test":
        return (
          <div>
            <Heading>Test Your LLM</Heading>
            <Text>Let's make sure everything works. We'll send a quick test message.</Text>
            {testing && (
              <p className="mt-4 flex items-center gap-2 text-sm text-text-muted">
                <StatusDot tone="primary" pulse />
                Waiting for response...
              </p>
            )}
            {testReply !== null && (
              <div className="mt-4 rounded-lg border border-success/30 bg-success/10 px-3 py-2.5">
                <p className="text-sm font-semibold text-success">LLM responded successfully!</p>
                <p data-testid="wizard-test-reply" className="mt-1 max-h-40 overflow-y-auto whitespace-pre-wrap break-words text-sm text-text">
                  {testReply}
                </p>
              </div>
            )}
            <Actions>
              <Button onClick={() => go("start")}>Back</Button>
              {testReply === null ? (
                <Button variant="primary" disabled={testing} onClick={() => void runTest()}>
                  {testing ? "Testing..." : "Run Test"}
                </Button>
              ) : (
                <Button variant="primary" onClick={() => go("mcp")}>
                  Continue
                </Button>
              )}
            </Actions>
          </div>
        );
      case "mcp":
        return (
          <div>
            <Heading>Supercharge with MCP</Heading>
            <Text>
              MCP servers give your LLM extra abilities — like reading files, searching the web, or querying databases. They're optional but
              powerful.
            </Text>
            <ol className="mt-4 space-y-2.5">
              {[
                <>
                  Browse and install MCP servers from the <strong className="text-text">MCP</strong> page
                </>,
                <>Enable them in Chat to give your LLM new tools</>,
                <>
                  Some MCP servers require <strong className="text-text">Node.js</strong> — we'll help you install it if needed
                </>,
              ].map((line, i) => (
                <li key={i} className="flex gap-3 text-sm text-text-muted">
                  <span className="flex h-5 w-5 shrink-0 items-center justify-center rounded-full bg-primary/15 text-xs font-semibold text-primary">
                    {i + 1}
                  </span>
                  <span>{line}</span>
                </li>
              ))}
            </ol>
            <Actions>
              <Button onClick={() => go("test")}>Back</Button>
              <div className="flex gap-2">
                <Button variant="ghost" onClick={() => go("done")}>
                  Skip for now
                </Button>
                <Button variant="primary" onClick={() => go("done")}>
                  Set up MCP later
                </Button>
              </div>
            </Actions>
          </div>
        );
      case "done":
        return (
          <div className="text-center">
            <p className="font-mono text-4xl font-semibold tracking-tight text-primary">ready.</p>
            <div className="mt-4">
              <Heading>You're all set!</Heading>
            </div>
            <Text>Your local AI assistant is running. Everything stays on your machine — no data ever leaves your computer.</Text>
            <div className="mt-6 flex flex-col items-center gap-3">
              <Button variant="primary" className="w-48" onClick={() => finish("/chat")}>
                Start Chatting
              </Button>
              <div className="flex items-center gap-2 text-sm text-text-muted">
                <Button variant="ghost" size="sm" onClick={() => finish("/mcp")}>
                  Set up MCP servers
                </Button>
                <span aria-hidden="true">|</span>
                <Button variant="ghost" size="sm" onClick={() => finish()}>
                  Go to Dashboard
                </Button>
              </div>
            </div>
          </div>
        );
    }
  })();

  return (
    <div data-testid="setup-wizard" data-step={step} style={onLayer("screen")} className="fixed inset-0 flex items-center justify-center bg-surface p-6">
      <div className="flex max-h-[85vh] w-[560px] max-w-full flex-col">
        <StepIndicator step={step} />
        <div className="min-h-0 overflow-y-auto rounded-2xl border border-border bg-surface-alt p-7 shadow-2xl shadow-black/20">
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
