import { useLocation } from "react-router-dom";
import { formatBytes } from "../shared/format";
import { useProcessStats } from "./hooks";

function StatsStrip() {
  const { data } = useProcessStats();
  if (!data) return null;
  return (
    <div
      data-testid="process-stats"
      aria-label="Application resource use"
      className="pointer-events-none fixed bottom-3 right-3 z-30 flex items-center gap-3 rounded-md border border-border bg-surface-alt/90 px-2.5 py-1 font-mono text-[11px] text-text-muted shadow-sm backdrop-blur"
    >
      <span>
        CPU <span className="text-text">{data.cpu_percent.toFixed(1)}%</span>
      </span>
      <span className="h-3 w-px bg-border" aria-hidden="true" />
      <span>
        MEM <span className="text-text">{formatBytes(data.memory_bytes, "GB")}</span>
      </span>
    </div>
  );
}

/** The application's own CPU and memory figures, in a corner strip on the dashboard only. */
export function ProcessStatsBar() {
  const { pathname } = useLocation();
  return pathname === "/" ? <StatsStrip /> : null;
}
