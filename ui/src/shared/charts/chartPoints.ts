/** How far the drawn line stays from every edge of its box, in pixels. */
export const CHART_INSET = 2;

export interface ChartPoint {
  x: number;
  y: number;
}

/**
 * The points of a line chart of `data` in a box of `width` by `height`: spread evenly from left to right
 * and scaled between the smallest and largest value, 2 pixels inside every edge. Equal values lie on the
 * bottom inset. Fewer than two values give no points.
 */
export function chartPoints(data: readonly number[], width: number, height: number): ChartPoint[] {
  if (data.length < 2) return [];
  const min = Math.min(...data);
  const max = Math.max(...data);
  const range = max - min || 1;
  const last = data.length - 1;
  return data.map((value, i) => ({
    x: CHART_INSET + (i / last) * (width - 2 * CHART_INSET),
    y: height - CHART_INSET - ((value - min) / range) * (height - 2 * CHART_INSET),
  }));
}

/** The gradient id of a colour: charts of the same colour share one gradient. */
export function gradientId(color: string): string {
  return `af-${color.replace(/[^A-Za-z0-9]/g, "")}`;
}
