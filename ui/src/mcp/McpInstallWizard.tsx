import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { errorText } from "../shared/bridge";
import { Button } from "../shared/components/Button";
import { Input } from "../shared/components/Input";
import { StatusDot } from "../shared/components/StatusDot";
import { useDialogFocus, useKeepFocus } from "../shared/focus";
import { onLayer } from "../shared/layers";
import { queryKeys } from "../shared/queryKeys";
import { buildWizardCommand, displayName, environmentProblem, packageProblem } from "./launch";
import { LogBox } from "./LogBox";
import { mcpApi } from "./mcpApi";
import type { McpEnvVar, McpRegistryPackage, McpRegistryServer } from "./registryTypes";
import type { McpTool } from "./types";
import { appendNewest, type LogLine, listenMcpLogs, MCP_LOG_LINES } from "./useLogLines";
import { canGoNext, reviewValue, wizardEnvironment, wizardSteps } from "./wizardSteps";

type Status = "idle" | "running" | "success" | "error";

const emptyValues = (entries: McpEnvVar[]) => Object.fromEntries(entries.map((e) => [e.name, ""]));

function InfoBox({ label, value }: { label: string; value: string }) {
  return (
    <div className="min-w-0 rounded-lg border border-border bg-surface px-3 py-2">
      <div className="text-[11px] font-medium uppercase tracking-wide text-text-muted">{label}</div>
      <div className="truncate font-mono text-sm text-text" title={value}>
        {value}
      </div>
    </div>
  );
}

/** A red line saying why the registry's package cannot be set up. */
function RefusalLine({ text }: { text: string }) {
  return (
    <p role="alert" className="whitespace-pre-wrap break-words rounded-lg border border-danger/40 bg-danger/10 px-3 py-2 text-sm text-danger">
      {text}
    </p>
  );
}

function ValueFields({
  entries,
  values,
  onChange,
}: {
  entries: McpEnvVar[];
  values: Record<string, string>;
  onChange: (name: string, value: string) => void;
}) {
  return (
    <div className="space-y-4">
      {entries.map((entry) => (
        <div key={entry.name}>
          <label htmlFor={`wizard-${entry.name}`} className="block whitespace-pre-wrap font-mono text-sm text-text">
            {entry.name}
            {entry.is_required && <span className="ml-0.5 text-danger">*</span>}
          </label>
          {entry.description && <p className="mb-1 text-xs text-text-muted">{entry.description}</p>}
          <Input
            id={`wizard-${entry.name}`}
            placeholder={`Enter ${entry.name}...`}
            value={values[entry.name] ?? ""}
            onChange={(e) => onChange(entry.name, e.target.value)}
            className="mt-1 font-mono"
          />
        </div>
      ))}
    </div>
  );
}

/** Sets up one package of a registry server step by step, then adds and starts it. */
export function McpInstallWizard({
  server,
  pkg,
  onClose,
}: {
  server: McpRegistryServer;
  pkg: McpRegistryPackage;
  onClose: () => void;
}) {
  const client = useQueryClient();
  const steps = wizardSteps(pkg);
  const [index, setIndex] = useState(0);
  const [envValues, setEnvValues] = useState(() => emptyValues(pkg.environment_variables));
  const [argValues, setArgValues] = useState(() => emptyValues(pkg.package_arguments));
  const [status, setStatus] = useState<Status>("idle");
  const [tools, setTools] = useState<McpTool[]>([]);
  const [error, setError] = useState("");
  const [logLines, setLogLines] = useState<LogLine[]>([]);
  const started = useRef(false);
  const stopListening = useRef<(() => void) | null>(null);
  const panel = useRef<HTMLDivElement>(null);
  // Escape does what the close button does.
  useDialogFocus(panel, onClose);
  // After Next the keys go to the new step's first field; where it has none they stay on (or come back to) the
  // step's button, which is disabled while the server installs: meanwhile the dialog holds them.
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (index > 0) body.current?.querySelector<HTMLElement>("input, textarea, select")?.focus();
  }, [index]);
  useKeepFocus(panel, [index, status], "[data-step-action]");

  const step = steps[index];
  const name = displayName(server);
  const problem = packageProblem(pkg);
  const envProblem = environmentProblem(pkg);
  const launch = buildWizardCommand(pkg, argValues);
  const required = pkg.environment_variables.filter((v) => v.is_required).length;

  // Closing the wizard ends the listening; the install itself goes on in the core.
  useEffect(() => () => stopListening.current?.(), []);

  useEffect(() => {
    if (step !== "install" || status !== "idle" || started.current) return;
    started.current = true;
    const refusal = problem ?? envProblem;
    if (refusal) {
      setError(refusal);
      setStatus("error");
      return;
    }
    setStatus("running");
    setLogLines([]);
    setError("");
    // Every server's lines count: the new server's id is only known when the install answers.
    const listener = listenMcpLogs(
      () => true,
      (added) => setLogLines((old) => appendNewest(old, added, MCP_LOG_LINES)),
    );
    stopListening.current = listener.stop;
    void listener.ready
      .then(() => mcpApi.installAndStart(name, launch.command, launch.args, wizardEnvironment(envValues)))
      .then(
        (result) => {
          listener.stop();
          setTools(result.tools);
          setStatus("success");
          void client.invalidateQueries({ queryKey: queryKeys.mcp.servers });
        },
        (reason) => {
          listener.stop();
          setError(errorText(reason));
          setStatus("error");
        },
      );
  }, [step, status, name, launch.command, launch.args, envValues, client, problem, envProblem]);

  const heading =
    status === "running" ? "Installing & Connecting..." : status === "success" ? "Connected" : status === "error" ? "Failed" : "Starting...";
  const env = wizardEnvironment(envValues);
  const shownEnv = Object.entries(envValues).filter(([, value]) => value.trim() !== "");

  return createPortal(
    <div style={onLayer("dialog")} className="fixed inset-0 flex items-center justify-center bg-black/60 p-6 backdrop-blur-[2px]">
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        aria-label={`Set up ${name}`}
        className="flex outline-none max-h-full w-[560px] max-w-full flex-col overflow-hidden rounded-xl border border-border bg-surface-alt shadow-2xl shadow-black/40"
      >
        <header className="flex items-start justify-between gap-4 px-5 pb-3 pt-4">
          <div className="min-w-0">
            <h2 className="truncate text-base font-semibold text-text">{name}</h2>
            <p className="text-xs text-text-muted">
              Step {index + 1} of {steps.length}
            </p>
          </div>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-text-muted hover:bg-surface-hover hover:text-text"
          >
            ×
          </button>
        </header>
        <div className="h-1 bg-surface-hover">
          <div className="h-full bg-primary transition-all" style={{ width: `${((index + 1) / steps.length) * 100}%` }} />
        </div>

        <div ref={body} className="min-h-0 flex-1 overflow-y-auto px-5 py-5">
          {step === "overview" && (
            <div className="space-y-4">
              <h3 className="text-sm font-semibold text-text">Setup Overview</h3>
              {server.description && <p className="text-sm text-text-muted">{server.description}</p>}
              <div className="grid grid-cols-2 gap-2">
                <InfoBox label="Package" value={pkg.identifier} />
                <InfoBox label="Registry" value={pkg.registry_type || "unknown"} />
                <InfoBox label="Runtime" value={launch.command} />
                <InfoBox label="Transport" value={pkg.transport || "stdio"} />
              </div>
              {pkg.environment_variables.length > 0 && (
                <p className="text-sm text-text-muted">This server requires {required} environment variable(s) to be configured.</p>
              )}
              {problem && <RefusalLine text={problem} />}
            </div>
          )}
          {step === "env" && (
            <div className="space-y-4">
              <div>
                <h3 className="text-sm font-semibold text-text">Environment Variables</h3>
                <p className="text-sm text-text-muted">Configure the required environment variables for this server.</p>
              </div>
              <ValueFields
                entries={pkg.environment_variables}
                values={envValues}
                onChange={(key, value) => setEnvValues((old) => ({ ...old, [key]: value }))}
              />
              {envProblem && <RefusalLine text={envProblem} />}
            </div>
          )}
          {step === "args" && (
            <div className="space-y-4">
              <div>
                <h3 className="text-sm font-semibold text-text">Arguments</h3>
                <p className="text-sm text-text-muted">Configure the arguments for this server.</p>
              </div>
              <ValueFields
                entries={pkg.package_arguments}
                values={argValues}
                onChange={(key, value) => setArgValues((old) => ({ ...old, [key]: value }))}
              />
            </div>
          )}
          {step === "review" && (
            <div className="space-y-4">
              <div>
                <h3 className="text-sm font-semibold text-text">Review</h3>
                <p className="text-sm text-text-muted">This is the command that will be run to start the MCP server.</p>
              </div>
              <div className="rounded-lg border border-border bg-surface p-3">
                <div className="mb-1 text-[11px] font-medium uppercase tracking-wide text-text-muted">Command</div>
                <code data-testid="wizard-command" className="block break-all font-mono text-sm text-text">
                  {[launch.command, ...launch.args].join(" ")}
                </code>
              </div>
              {Object.keys(env).length > 0 && (
                <div className="rounded-lg border border-border bg-surface p-3">
                  <div className="mb-1 text-[11px] font-medium uppercase tracking-wide text-text-muted">Environment</div>
                  {shownEnv.map(([key, value]) => (
                    <div key={key} className="whitespace-pre-wrap break-all font-mono text-sm text-text">
                      {key} = {reviewValue(value)}
                    </div>
                  ))}
                </div>
              )}
            </div>
          )}
          {step === "install" && (
            <div className="space-y-4">
              <div className="flex items-center gap-2">
                <h3 className="text-sm font-semibold text-text">{heading}</h3>
                <StatusDot
                  tone={status === "success" ? "success" : status === "error" ? "danger" : "primary"}
                  pulse={status === "running"}
                />
              </div>
              <LogBox
                lines={logLines}
                empty={status === "running" ? "Waiting for server output..." : ""}
                className="h-56"
              />
              {status === "error" && error && (
                <p className="whitespace-pre-wrap break-all rounded-lg border border-danger/40 bg-danger/10 px-3 py-2 text-sm text-danger">
                  {error}
                </p>
              )}
              {status === "success" && tools.length > 0 && (
                <div className="rounded-lg border border-success/40 bg-success/10 px-3 py-2 text-sm">
                  <p className="font-medium text-success">{tools.length} tool(s) discovered</p>
                  <ul className="mt-1 space-y-0.5">
                    {tools.map((tool) => (
                      <li key={tool.name} className="text-text">
                        <strong>{tool.name}</strong>
                        {tool.description && <span className="text-text-muted"> — {tool.description}</span>}
                      </li>
                    ))}
                  </ul>
                </div>
              )}
            </div>
          )}
        </div>

        <footer className="flex items-center justify-between border-t border-border px-5 py-3">
          <div>
            {index > 0 && step !== "install" && <Button onClick={() => setIndex((i) => i - 1)}>Back</Button>}
          </div>
          <div>
            {step === "install" ? (
              <Button data-step-action variant="primary" disabled={status === "running"} onClick={onClose}>
                {status === "success" ? "Done" : status === "error" ? "Close" : "Installing..."}
              </Button>
            ) : step === "review" ? (
              <Button data-step-action variant="primary" onClick={() => setIndex((i) => i + 1)}>
                Install &amp; Connect
              </Button>
            ) : (
              <Button
                data-step-action
                variant="primary"
                disabled={!canGoNext(step, pkg, envValues, argValues, problem !== null)}
                onClick={() => setIndex((i) => i + 1)}
              >
                Next
              </Button>
            )}
          </div>
        </footer>
      </div>
    </div>,
    document.body,
  );
}
