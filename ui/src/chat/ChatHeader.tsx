import { memo, useEffect, useId, useState } from "react";
import { StatusDot } from "../shared/components/StatusDot";
import { useNumberDraft } from "../shared/numberDraft";
import type { McpServerStatus } from "../mcp/types";
import { useServerConfig } from "../server/hooks";
import { modelDisplayName } from "../server/modelDisplayName";
import { AppliedProfileNote } from "./profiles/AppliedProfileNote";
import { maxTokensFromInput, shownSampling, topKFromInput } from "./chatRules";
import type { ModelProfile } from "./profiles/profiles";
import { defaultSamplingSettings, samplingSettingsStore } from "./samplingSettingsStore";

export interface ChatHeaderProps {
  /** The loaded model's name; empty when none is loaded. */
  model: string;
  mcpServers: McpServerStatus[];
  mcpServerIds: string[];
  onToggleMcp: (id: string) => void;
  /** The chat's context length (an applied profile's); the server's own context size is what applies. */
  contextLength: number;
  systemPrompt: string;
  onSystemPrompt: (value: string) => void;
  /** The profile last applied to this chat, if any. */
  appliedProfile?: ModelProfile | null;
  /** Unfolds the conversation list, which a narrow window folds away; the button shows only then. */
  onShowConversations?: () => void;
}

const labelClass = "mb-1 block text-xs font-medium text-text-muted";
const fieldClass =
  "w-full rounded-md border border-border bg-surface px-2.5 py-1.5 text-sm text-text placeholder:text-text-muted/70 focus:border-primary focus:outline-none focus:ring-2 focus:ring-primary/25";

interface HeaderNumberProps {
  id: string;
  min: number;
  max: number;
  step?: number;
  value: number;
  read: (text: string) => number;
  onValue: (value: number) => void;
}

/** A whole-number setting of the header, which can be emptied and typed anew. */
function HeaderNumber({ value, read, onValue, ...rest }: HeaderNumberProps) {
  return <input {...rest} {...useNumberDraft(value, read, onValue)} className={fieldClass} />;
}

/** The model's sampling controls, bound to its stored settings. */
function SamplingControls({ model }: { model: string }) {
  const stored = samplingSettingsStore((state) => state.settings[model]);
  const updateSettings = samplingSettingsStore((state) => state.updateSettings);
  // A stored entry is used as stored; a field it lacks is shown (and sent) with its default.
  const shown = shownSampling(stored, defaultSamplingSettings);
  const ids = { temperature: useId(), topP: useId(), topK: useId(), maxTokens: useId() };
  return (
    <>
      <div>
        <label htmlFor={ids.temperature} className={labelClass}>
          Temperature: {shown.temperature.toFixed(2)}
        </label>
        <input
          id={ids.temperature}
          type="range"
          min={0}
          max={2}
          step={0.05}
          value={shown.temperature}
          onChange={(event) => updateSettings(model, { temperature: Number(event.target.value) })}
          className="w-full accent-primary"
        />
      </div>
      <div>
        <label htmlFor={ids.topP} className={labelClass}>
          Top P: {shown.top_p.toFixed(2)}
        </label>
        <input
          id={ids.topP}
          type="range"
          min={0}
          max={1}
          step={0.05}
          value={shown.top_p}
          onChange={(event) => updateSettings(model, { top_p: Number(event.target.value) })}
          className="w-full accent-primary"
        />
      </div>
      <div>
        <label htmlFor={ids.topK} className={labelClass}>
          Top K
        </label>
        <HeaderNumber
          id={ids.topK}
          min={0}
          max={200}
          value={shown.top_k}
          read={topKFromInput}
          onValue={(top_k) => updateSettings(model, { top_k })}
        />
      </div>
      <div>
        <label htmlFor={ids.maxTokens} className={labelClass}>
          Max Tokens
        </label>
        <HeaderNumber
          id={ids.maxTokens}
          min={1}
          max={131072}
          step={256}
          value={shown.max_tokens}
          read={maxTokensFromInput}
          onValue={(max_tokens) => updateSettings(model, { max_tokens })}
        />
      </div>
    </>
  );
}

/**
 * The context length a chat has: the server's context size, which applies to every request (the
 * server's Context Size is changed on the Local Server page). An applied profile's own figure is named
 * when it differs.
 */
function ContextLength({ profileContext }: { profileContext: number | null }) {
  const serverContext = useServerConfig().data?.ctx_size ?? null;
  return (
    <div data-testid="context-length">
      <p className={labelClass}>Context Length: {serverContext ?? "the server's"}</p>
      <p className="text-xs text-text-muted">The server's context size applies to every chat. Change Context Size on the Local Server page.</p>
      {profileContext !== null && profileContext !== serverContext && (
        <p className="mt-0.5 text-xs text-warning">The profile's {profileContext} does not apply.</p>
      )}
    </div>
  );
}

/** The model chip, the MCP switches and the chat's settings. */
export const ChatHeader = memo(function ChatHeader(props: ChatHeaderProps) {
  const { model, mcpServers, mcpServerIds, onToggleMcp, contextLength, systemPrompt, onSystemPrompt, appliedProfile = null, onShowConversations } =
    props;
  const [open, setOpen] = useState(false);
  // An applied profile opens the settings, so its prompt and context length are in view.
  useEffect(() => {
    if (appliedProfile) setOpen(true);
  }, [appliedProfile]);
  const promptId = useId();
  return (
    <header className="shrink-0 border-b border-border bg-surface px-5 py-2.5">
      <div className="flex flex-wrap items-center gap-3">
        {onShowConversations && (
          <button
            type="button"
            aria-label="Conversations"
            title="Conversations"
            onClick={onShowConversations}
            className="flex h-7 w-7 items-center justify-center rounded-md text-text-muted hover:bg-surface-hover hover:text-text lg:hidden"
          >
            <svg width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" aria-hidden="true">
              <path d="M2.5 4h11M2.5 8h11M2.5 12h11" />
            </svg>
          </button>
        )}
        <div className="flex min-w-0 items-center gap-2 rounded-full border border-border bg-surface-alt px-3 py-1 text-xs" data-testid="model-chip">
          <StatusDot tone={model ? "success" : "danger"} />
          <span className="truncate font-medium text-text">{model ? modelDisplayName(model) : "No model loaded"}</span>
        </div>
        <AppliedProfileNote profile={appliedProfile} loadedModel={model} />
        {mcpServers.length > 0 && (
          <div className="flex flex-wrap items-center gap-1.5">
            <span className="text-xs font-medium text-text-muted">MCP:</span>
            {mcpServers.map((server) => {
              const on = mcpServerIds.includes(server.id);
              return (
                <button
                  key={server.id}
                  type="button"
                  aria-pressed={on}
                  onClick={() => onToggleMcp(server.id)}
                  className={`h-6 rounded-full border px-2.5 text-xs font-medium transition-colors ${
                    on ? "border-success/50 bg-success/15 text-success" : "border-border bg-surface-alt text-text-muted hover:text-text"
                  }`}
                >
                  {server.name}
                </button>
              );
            })}
          </div>
        )}
        <button
          type="button"
          aria-expanded={open}
          onClick={() => setOpen((value) => !value)}
          className="ml-auto h-7 rounded-md px-2.5 text-xs font-medium text-text-muted transition-colors hover:bg-surface-hover hover:text-text"
        >
          {open ? "Hide ▲" : "Settings ▼"}
        </button>
      </div>
      {open && (
        <div className="mt-3 grid grid-cols-2 gap-x-6 gap-y-3 pb-1" data-testid="chat-settings">
          {model && <SamplingControls model={model} />}
          <ContextLength profileContext={appliedProfile ? contextLength : null} />
          <div className="col-span-2">
            <label htmlFor={promptId} className={labelClass}>
              System Prompt
            </label>
            <textarea
              id={promptId}
              rows={2}
              value={systemPrompt}
              placeholder="You are a helpful assistant..."
              onChange={(event) => onSystemPrompt(event.target.value)}
              className={`${fieldClass} resize-none`}
            />
          </div>
        </div>
      )}
    </header>
  );
});
