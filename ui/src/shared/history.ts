import { useEffect, useRef, useState } from "react";

/** Samples closer together than this are not kept. */
export const SAMPLE_SPACING_MS = 1500;

/**
 * `history` with `sample` appended when it is the first or comes at least 1.5 s after the last one, the
 * oldest samples dropped beyond `limit`; otherwise `history` itself, unchanged.
 */
export function appendSample<T extends { ts: number }>(history: T[], sample: T, limit: number): T[] {
  const last = history[history.length - 1];
  if (last && sample.ts - last.ts < SAMPLE_SPACING_MS) return history;
  // One new list: the kept tail of the old one, then the sample.
  const next = history.slice(Math.max(0, history.length + 1 - limit));
  next.push(sample);
  return next;
}

/**
 * A history of `values` kept while the calling component lives: a sample is taken when the component
 * mounts and whenever one of the values changes, and kept as `appendSample` decides. The list is held
 * outside the render state; with `redraw` a kept sample also redraws the component.
 */
export function useSampledHistory<V extends Record<string, number>>(
  values: V,
  limit: number,
  { redraw = false }: { redraw?: boolean } = {},
): (V & { ts: number })[] {
  const history = useRef<(V & { ts: number })[]>([]);
  const [, setCount] = useState(0);
  const key = Object.values(values).join("|");
  useEffect(() => {
    const next = appendSample(history.current, { ...values, ts: Date.now() }, limit);
    if (next === history.current) return;
    history.current = next;
    if (redraw) setCount((n) => n + 1);
    // The values are read through their joined key, which changes whenever one of them does.
  }, [key, limit, redraw]);
  return history.current;
}

/**
 * One field of `history` as a list of numbers, for a chart. The last list is handed out again while the
 * history is the same object or its field holds the same numbers, so a tick that adds nothing to see
 * builds no new list and a memoised chart is not drawn again.
 */
export function useHistorySeries<S>(history: readonly S[], pick: (sample: S) => number): readonly number[] {
  const series = useRef<readonly number[]>([]);
  const source = useRef<readonly S[] | null>(null);
  if (source.current !== history) {
    source.current = history;
    if (!holdsSeries(history, pick, series.current)) series.current = history.map(pick);
  }
  return series.current;
}

function holdsSeries<S>(history: readonly S[], pick: (sample: S) => number, series: readonly number[]): boolean {
  if (history.length !== series.length) return false;
  for (let i = 0; i < history.length; i++) if (!Object.is(pick(history[i]), series[i])) return false;
  return true;
}
