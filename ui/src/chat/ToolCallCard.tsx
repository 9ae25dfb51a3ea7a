import { useMemo, useState } from "react";
import { StatusDot } from "../shared/components/StatusDot";
import { CopyButton } from "./render/CopyButton";
import { PlainParts } from "./render/PlainText";
import { reindentJson, toolResultText } from "./render/renderRules";
import type { ToolCallEvent } from "./types";

const tints = {
  calling: "border-primary/40 bg-primary/10",
  error: "border-danger/40 bg-danger/10",
  done: "border-success/40 bg-success/10",
  skipped: "border-border bg-surface-alt",
};

const tones = { calling: "primary", error: "danger", done: "success", skipped: "muted" } as const;

const headings = { calling: "Calling", error: "Called", done: "Called", skipped: "Not run:" };

const boxClass = "overflow-auto whitespace-pre-wrap break-all rounded-md border p-2 font-mono text-[11px] leading-snug";

export interface ToolCallCardProps {
  call: ToolCallEvent;
  /** Open or closed when the caller keeps that state (a windowed list does, as it drops cards out of view). */
  open?: boolean;
  onToggle?: () => void;
  /** The head's place in the tab order: -1 in a list that moves the focus between its cards itself. */
  tabIndex?: number;
}

/**
 * One tool call of a running reply: its state, and on a click (or Enter or Space on its head) its arguments
 * and result. Both are drawn as long replies are: plain parts, laid out only in view, so megabytes of them do
 * not hold the page up; they are read only once the card is open.
 */
export function ToolCallCard({ call, open: shownOpen, onToggle, tabIndex = 0 }: ToolCallCardProps) {
  const [ownOpen, setOwnOpen] = useState(false);
  const open = shownOpen ?? ownOpen;
  const toggle = onToggle ?? (() => setOwnOpen((value) => !value));
  const kind = call.status === "calling" || call.status === "error" || call.status === "skipped" ? call.status : "done";

  return (
    <div
      data-testid="tool-call"
      data-status={call.status}
      onClick={toggle}
      className={`w-full cursor-pointer rounded-lg border px-3 py-2 text-[13px] ${tints[kind]}`}
    >
      <div
        role="button"
        tabIndex={tabIndex}
        aria-expanded={open}
        data-card-head=""
        onKeyDown={(event) => {
          if (event.key !== "Enter" && event.key !== " ") return;
          event.preventDefault();
          toggle();
        }}
        className="flex items-center gap-2 rounded focus:outline-none focus-visible:ring-2 focus-visible:ring-primary/50"
      >
        <StatusDot tone={tones[kind]} pulse={kind === "calling"} />
        <span className={`min-w-0 flex-1 truncate ${kind === "skipped" ? "text-text-muted" : "text-text"}`}>
          {headings[kind]} <span className="font-mono font-medium">{call.name}</span>
        </span>
        {call.status === "done" && (
          <span className="shrink-0 text-[11px] text-text-muted">{open ? "click to collapse" : "click to expand"}</span>
        )}
      </div>
      {open && <ToolCallDetails call={call} />}
    </div>
  );
}

function ToolCallDetails({ call }: { call: ToolCallEvent }) {
  const [whole, setWhole] = useState(false);
  const argumentsText = useMemo(() => reindentJson(call.arguments), [call.arguments]);
  const result = useMemo(() => toolResultText(call.result), [call.result]);
  return (
    <div className="mt-2 cursor-auto space-y-2 text-xs" onClick={(event) => event.stopPropagation()}>
      <div>
        <div className="mb-1 flex items-center justify-between text-text-muted">
          <span>Arguments</span>
          <CopyButton text={argumentsText} className="text-text-muted hover:bg-surface-hover hover:text-text" />
        </div>
        <div className={`${boxClass} max-h-32 border-border bg-surface text-text`}>
          <PlainParts text={argumentsText} />
        </div>
      </div>
      {result && (
        <div>
          <div className="mb-1 flex items-center justify-between text-text-muted">
            <span>
              Result{call.status === "error" && <span className="ml-1 text-danger">(error)</span>}
            </span>
            <CopyButton text={result.text} className="text-text-muted hover:bg-surface-hover hover:text-text" />
          </div>
          <div
            data-testid="tool-result"
            className={`${boxClass} ${whole ? "max-h-96" : "max-h-40"} ${
              call.status === "error" ? "border-danger/40 bg-danger/5 text-danger" : "border-border bg-surface text-text"
            }`}
          >
            {whole ? <PlainParts text={result.text} /> : result.preview}
          </div>
          {result.long && (
            <button
              type="button"
              onClick={() => setWhole((value) => !value)}
              className="mt-1 text-[11px] font-medium text-primary hover:underline"
            >
              {whole ? "Show less" : `Show full result (${result.text.length.toLocaleString()} chars)`}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
