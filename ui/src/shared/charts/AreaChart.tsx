import { memo } from "react";
import { chartPoints, gradientId } from "./chartPoints";

export interface AreaChartProps {
  data: readonly number[];
  width: number;
  height: number;
  color: string;
}

/**
 * A line over a softly filled area, stretched to the full width of its box; with fewer than two values
 * the box reads "Collecting data...". Drawn again only when one of its props is another value or list.
 */
export const AreaChart = memo(function AreaChart({ data, width, height, color }: AreaChartProps) {
  const points = chartPoints(data, width, height);
  if (points.length === 0) {
    return (
      <div style={{ height }} className="flex w-full items-center justify-center text-xs text-text-muted">
        Collecting data...
      </div>
    );
  }
  const id = gradientId(color);
  const line = points.map((p) => `${p.x},${p.y}`).join(" ");
  const area = `${points[0].x},${height} ${line} ${points[points.length - 1].x},${height}`;
  return (
    <svg
      data-testid="area-chart"
      viewBox={`0 0 ${width} ${height}`}
      preserveAspectRatio="none"
      width="100%"
      height={height}
      className="block"
      aria-hidden="true"
    >
      <defs>
        <linearGradient id={id} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stopColor={color} stopOpacity={0.3} />
          <stop offset="100%" stopColor={color} stopOpacity={0.02} />
        </linearGradient>
      </defs>
      <polygon points={area} fill={`url(#${id})`} />
      <polyline
        points={line}
        fill="none"
        stroke={color}
        strokeWidth={1.5}
        strokeLinecap="round"
        strokeLinejoin="round"
        vectorEffect="non-scaling-stroke"
      />
    </svg>
  );
});
