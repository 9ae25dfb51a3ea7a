import { memo, useRef, useState } from "react";
import type { LazySeries } from "../history";
import { Sparkline } from "./Sparkline";

export interface StatCardProps {
  label: string;
  value: string;
  sub?: string;
  /** Colour value of the figure, such as "var(--theme-success)". */
  color?: string;
  /** Recent values; a card with some turns to their sparkline while the pointer rests on it. */
  history?: LazySeries;
  historyColor?: string;
}

/**
 * A figure with its label and a note; with a history, a second face shows it as a sparkline on hover. Drawn
 * again only when a prop changes. The sparkline exists only from the pointer's arrival until its face has
 * faded out again: an unseen chart redrawn with every sample costs the web view memory and time for nothing,
 * and so does listing its numbers. The card is laid out and painted on its own (`contain: strict`, its height
 * the 112 px its three lines fit in, or its grid row's): a figure that changes with every poll then has the
 * web view lay out and paint the card alone, not the page around it and the window again.
 */
export const StatCard = memo(function StatCard({ label, value, sub, color, history, historyColor }: StatCardProps) {
  const hasHistory = history !== undefined && history.length > 0;
  const [chartShown, setChartShown] = useState(false);
  const pointerOn = useRef(false);
  return (
    <div
      data-testid="stat-card"
      data-label={label}
      className="group relative min-h-[112px] overflow-hidden [contain:strict] rounded-xl border border-border bg-surface-alt px-4 py-3.5"
      onMouseEnter={() => {
        pointerOn.current = true;
        setChartShown(true);
      }}
      onMouseLeave={() => {
        pointerOn.current = false;
      }}
    >
      <div className={`transition-opacity duration-200 ${hasHistory ? "group-hover:opacity-0" : ""}`}>
        <p className="text-xs font-medium text-text-muted">{label}</p>
        <p data-testid="stat-value" className="mt-1.5 truncate text-2xl font-semibold tracking-tight text-text" style={color ? { color } : undefined}>
          {value}
        </p>
        {sub && <p data-testid="stat-sub" className="mt-1 truncate text-xs text-text-muted" title={sub}>{sub}</p>}
      </div>
      {hasHistory && (
        <div
          data-testid="stat-history"
          className="absolute inset-0 flex flex-col px-4 py-3 opacity-0 transition-opacity duration-200 group-hover:opacity-100"
          onTransitionEnd={() => {
            if (!pointerOn.current) setChartShown(false);
          }}
        >
          <div className="flex items-baseline justify-between gap-2">
            <span className="truncate text-xs font-medium text-text-muted">{label}</span>
            <span className="shrink-0 text-sm font-semibold text-text" style={color ? { color } : undefined}>
              {value}
            </span>
          </div>
          <div className="mt-1.5 flex-1">
            {chartShown && <Sparkline data={history.numbers()} height={44} color={historyColor} />}
          </div>
          <div className="mt-1 flex justify-between text-[10px] text-text-muted">
            <span>10m ago</span>
            <span>now</span>
          </div>
        </div>
      )}
    </div>
  );
});
