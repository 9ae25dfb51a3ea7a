import { useLocation } from "react-router-dom";
import { formatBytes } from "../shared/format";
import { useProcessStats } from "./hooks";
import type { ProcessStats } from "./types";

/** The strip's two texts: the memory changes by some pages with nearly every answer, its text seldom. */
const shownStats = (stats: ProcessStats) => ({ cpu: `${stats.cpu_percent.toFixed(1)}%`, memory: formatBytes(stats.memory_bytes, "GB") });

function StatsStrip() {
  const { data } = useProcessStats(shownStats);
  if (!data) return null;
  return (
    <div
      data-testid="process-stats"
      aria-label="Application resource use"
      className="pointer-events-none flex items-center gap-3 rounded-md border border-border bg-surface-alt/90 px-2.5 py-1 font-mono text-[11px] text-text-muted shadow-sm"
    >
      <span>
        CPU <span className="text-text">{data.cpu}</span>
      </span>
      <span className="h-3 w-px bg-border" aria-hidden="true" />
      <span>
        MEM <span className="text-text">{data.memory}</span>
      </span>
    </div>
  );
}

/**
 * The application's own CPU and memory figures in the bottom-right corner, on the dashboard only. The frame
 * places it in a band of its own below the scrolling page, so no content is ever drawn under it. The band,
 * as tall as it is whatever it shows, is laid out and painted on its own (`contain: strict`): the figures
 * change with nearly every answer, and each change then costs the web view the strip alone.
 */
export function ProcessStatsBar() {
  const { pathname } = useLocation();
  if (pathname !== "/") return null;
  return (
    <div data-testid="process-stats-band" className="flex h-10 shrink-0 items-end justify-end px-3 pb-3 [contain:strict]">
      <StatsStrip />
    </div>
  );
}
