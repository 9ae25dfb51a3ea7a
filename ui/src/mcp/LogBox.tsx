import { useEffect, useRef } from "react";
import { selectLogOnSelectAll } from "../shared/logSelection";
import type { LogLine } from "./useLogLines";

const streamColour: Record<string, string> = {
  system: "text-primary",
  stderr: "text-warning",
};

/** A dark, scrolling box of log lines that follows the newest one. */
export function LogBox({ lines, empty, className = "h-48" }: { lines: LogLine[]; empty: string; className?: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const box = ref.current;
    box?.scrollTo?.({ top: box.scrollHeight, behavior: "smooth" });
  }, [lines]);
  return (
    <div
      ref={ref}
      role="log"
      tabIndex={0}
      onKeyDown={(event) => selectLogOnSelectAll(event, ref.current)}
      className={`overflow-y-auto rounded-md focus-visible:outline-offset-[-2px] border border-black/40 bg-[#0b0d12] p-3 font-mono text-xs leading-relaxed text-slate-200 ${className}`}
    >
      {lines.length === 0 ? (
        <p className="text-slate-500">{empty}</p>
      ) : (
        lines.map((l, i) => (
          <div key={i} className="whitespace-pre-wrap [overflow-wrap:anywhere]">
            <span className="text-slate-500">[{l.stream}]</span> <span className={streamColour[l.stream] ?? ""}>{l.line}</span>
          </div>
        ))
      )}
    </div>
  );
}
