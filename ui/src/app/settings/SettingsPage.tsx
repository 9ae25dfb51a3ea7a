import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState, type ReactNode } from "react";
import { prePromptStore } from "../../chat/prePromptStore";
import { useLocalModels } from "../../server/hooks";
import { installerApi } from "../../server/installerApi";
import { serverApi } from "../../server/serverApi";
import { serverStatusLook, useServerStatus } from "../../server/serverStatus";
import { ServerInstallCard } from "../../server/ServerInstallCard";
import { APP_DESCRIPTION, APP_NAME, APP_VERSION } from "../../shared/appInfo";
import { Button } from "../../shared/components/Button";
import { Card } from "../../shared/components/Card";
import { Kbd } from "../../shared/components/Kbd";
import { Page } from "../../shared/components/Page";
import { queryKeys } from "../../shared/queryKeys";
import { readShowAdvanced, writeShowAdvanced } from "../../shared/showAdvanced";
import { themeStore, type ThemeChoice } from "../theme";
import { clearSetupComplete } from "../wizard/setupComplete";
import { deleteAllFailureText, deleteAllModels } from "./deleteAllModels";

export const themeOptions: { value: ThemeChoice; label: string; description: string }[] = [
  { value: "dark", label: "Dark", description: "Catppuccin Mocha" },
  { value: "light", label: "Light", description: "Catppuccin Latte" },
  { value: "system", label: "System", description: "Follow OS preference" },
];

function Section({ title, children }: { title: string; children: ReactNode }) {
  return <Card title={title}>{children}</Card>;
}

function Switch({ label, on, onToggle }: { label: string; on: boolean; onToggle: () => void }) {
  return (
    <label className="flex cursor-pointer items-center gap-2.5 text-sm text-text-muted">
      {label}
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={label}
        onClick={onToggle}
        className={`relative h-5 w-9 rounded-full transition-colors ${on ? "bg-primary" : "bg-surface-hover ring-1 ring-inset ring-border"}`}
      >
        <span className={`absolute top-0.5 h-4 w-4 rounded-full bg-white shadow transition-[left] ${on ? "left-[18px]" : "left-0.5"}`} />
      </button>
    </label>
  );
}

function Appearance() {
  const theme = themeStore((state) => state.theme);
  const setTheme = themeStore((state) => state.setTheme);
  return (
    <Section title="Appearance">
      <div className="grid grid-cols-3 gap-3">
        {themeOptions.map((option) => (
          <button
            key={option.value}
            type="button"
            aria-pressed={theme === option.value}
            onClick={() => setTheme(option.value)}
            className={`rounded-lg border px-4 py-3 text-left transition-colors ${
              theme === option.value ? "border-primary bg-primary/10 ring-1 ring-primary" : "border-border bg-surface hover:bg-surface-hover"
            }`}
          >
            <span className="block text-sm font-medium text-text">{option.label}</span>
            <span className="mt-0.5 block text-xs text-text-muted">{option.description}</span>
          </button>
        ))}
      </div>
    </Section>
  );
}

function GlobalPrePrompt() {
  const prePrompt = prePromptStore((state) => state.prePrompt);
  const setPrePrompt = prePromptStore((state) => state.setPrePrompt);
  return (
    <Section title="Global Pre-Prompt">
      <p className="mb-2 text-sm text-text-muted">This system prompt is prepended to every chat, regardless of the model loaded.</p>
      <textarea
        aria-label="Global Pre-Prompt"
        rows={3}
        value={prePrompt}
        placeholder="e.g. Always respond in English. Be concise."
        onChange={(event) => setPrePrompt(event.target.value)}
        className="w-full resize-y rounded-md border border-border bg-surface px-3 py-2 text-sm text-text placeholder:text-text-muted/70 focus:border-primary focus:outline-none focus:ring-2 focus:ring-primary/25"
      />
    </Section>
  );
}

function Storage() {
  const client = useQueryClient();
  const modelsDir = useQuery({ queryKey: queryKeys.installer.modelsDir, queryFn: installerApi.getModelsDir });
  const models = useLocalModels();
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [progress, setProgress] = useState("");
  const [failure, setFailure] = useState<string | null>(null);
  const count = models.data?.length ?? 0;

  const deleteAll = async () => {
    const list = models.data;
    if (!list || list.length === 0) return;
    setDeleting(true);
    setFailure(null);
    const outcome = await deleteAllModels(
      list.map((model) => model.name),
      (name) => serverApi.deleteModel(name),
      setProgress,
    );
    if (outcome.failed) console.error("Failed to delete models:", outcome.failed.error);
    setFailure(deleteAllFailureText(outcome, list.length));
    // Also after a failure: the models deleted before it leave the list at once.
    void client.invalidateQueries({ queryKey: queryKeys.server.models });
    setDeleting(false);
    setConfirming(false);
    setProgress("");
  };

  return (
    <Section title="Storage">
      <p className="text-sm text-text-muted">
        Models directory: <code className="break-all text-[13px] text-text">{modelsDir.data ?? "~/.kestrune/models"}</code>
      </p>
      <p className="mt-1 text-xs text-text-muted">GGUF model files are stored directly in this directory.</p>
      {failure && (
        <p role="alert" className="mt-3 break-words rounded-md border border-danger/30 bg-danger/10 px-3 py-2 text-sm text-danger">
          {failure}
        </p>
      )}
      {count > 0 && (
        <div className="mt-3 border-t border-border pt-3">
          {!confirming ? (
            <button type="button" className="text-sm text-danger underline-offset-2 hover:underline" onClick={() => setConfirming(true)}>
              Remove all downloaded models ({count})
            </button>
          ) : (
            <div className="rounded-lg border border-danger/30 bg-danger/10 px-4 py-3">
              <p className="text-sm font-semibold text-danger">Delete all {count} models?</p>
              <p className="mt-1 text-sm text-text-muted">
                This will permanently remove all downloaded models from your machine. This action cannot be undone.
              </p>
              {progress && <p className="mt-2 text-sm text-text">{progress}</p>}
              <div className="mt-3 flex gap-2">
                <Button size="sm" className="bg-danger text-white hover:bg-danger/85" disabled={deleting} onClick={() => void deleteAll()}>
                  {deleting ? "Deleting..." : "Delete All"}
                </Button>
                <Button size="sm" disabled={deleting} onClick={() => setConfirming(false)}>
                  Cancel
                </Button>
              </div>
            </div>
          )}
        </div>
      )}
    </Section>
  );
}

const textTones: Record<string, string> = { success: "text-success", warning: "text-warning", danger: "text-danger" };

function ServerConnection() {
  const { status: state, health: data } = useServerStatus();
  const look = serverStatusLook[state];
  const status = { text: look.text, color: textTones[look.tone] };
  return (
    <Section title="Server Connection">
      <p className="text-sm text-text-muted">
        Status: <span className={`font-medium ${status.color}`}>{status.text}</span>
      </p>
      {data?.connected && (
        <p className="mt-1 text-sm text-text-muted">
          Backend: <span className="text-text">llama.cpp server</span>
        </p>
      )}
      {data?.error && <p className="mt-1 break-words text-sm text-danger">{data.error}</p>}
    </Section>
  );
}

export function SettingsPage() {
  const [advanced, setAdvanced] = useState(readShowAdvanced);
  const toggleAdvanced = () => {
    writeShowAdvanced(!advanced);
    setAdvanced(!advanced);
  };

  return (
    <Page title="Settings" actions={<Switch label="Advanced" on={advanced} onToggle={toggleAdvanced} />}>
      <div className="space-y-4">
        <Appearance />
        <GlobalPrePrompt />
        <Section title="Keyboard Shortcuts">
          <p className="text-sm text-text-muted">
            Press <Kbd>?</Kbd> anywhere to view all available keyboard shortcuts.
          </p>
        </Section>
        {advanced && (
          <>
            <ServerInstallCard />
            <Storage />
            <ServerConnection />
          </>
        )}
        <Section title="Setup Wizard">
          <p className="text-sm text-text-muted">Re-run the guided setup to download models, configure the server, or set up MCP.</p>
          <Button
            className="mt-3"
            onClick={() => {
              clearSetupComplete();
              window.location.reload();
            }}
          >
            Run Setup Wizard
          </Button>
        </Section>
        <Section title="About">
          <p className="text-sm text-text">
            <span className="font-semibold">{APP_NAME}</span> <span className="text-text-muted">Version {APP_VERSION}</span>
          </p>
          <p className="mt-1 text-sm text-text-muted">{APP_DESCRIPTION}</p>
        </Section>
      </div>
    </Page>
  );
}
