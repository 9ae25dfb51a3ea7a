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
};

const boxClass = "overflow-auto whitespace-pre-wrap break-all rounded-md border p-2 font-mono text-[11px] leading-snug";

/**
 * One tool call of a running reply: its state, and on a click its arguments and result. Both are drawn as long
 * replies are: plain parts, laid out only in view, so megabytes of them do not hold the page up; they are
 * read only once the card is open.
 */
export function ToolCallCard({ call }: { call: ToolCallEvent }) {
  const [open, setOpen] = useState(false);
  const kind = call.status === "calling" ? "calling" : call.status === "error" ? "error" : "done";

  return (
    <div
      data-testid="tool-call"
      data-status={call.status}
      onClick={() => setOpen((value) => !value)}
      className={`w-full cursor-pointer rounded-lg border px-3 py-2 text-[13px] ${tints[kind]}`}
    >
      <div className="flex items-center gap-2">
        <StatusDot tone={kind === "calling" ? "primary" : kind === "error" ? "danger" : "success"} pulse={kind === "calling"} />
        <span className="min-w-0 flex-1 truncate text-text">
          {call.status === "calling" ? "Calling" : "Called"} <span className="font-mono font-medium">{call.name}</span>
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
