import { useEffect, useMemo, useRef, useState } from "react";

/** Samples closer together than this are not kept. */
export const SAMPLE_SPACING_MS = 1500;

/**
 * The newest `limit` samples, oldest first, in one list that is changed in place: taking a sample allocates
 * nothing that grows with the history (a copy of a growing list on every sample leaves the web view with
 * memory it does not give back). `version` counts the kept samples, so readers can tell a change.
 */
export class SampleHistory<S extends { ts: number }> {
  readonly samples: S[] = [];
  version = 0;

  constructor(readonly limit: number) {}

  /** Keeps `sample` when it is the first or comes at least 1.5 s after the last one; whether it was kept. */
  add(sample: S): boolean {
    const last = this.samples[this.samples.length - 1];
    if (last && sample.ts - last.ts < SAMPLE_SPACING_MS) return false;
    while (this.samples.length >= this.limit) this.samples.shift();
    this.samples.push(sample);
    this.version += 1;
    return true;
  }
}

/**
 * A history of `values` kept while the calling component lives: a sample is taken when the component
 * mounts and whenever one of the values changes, and kept as `SampleHistory.add` decides. The history is
 * held outside the render state; with `redraw` a kept sample also redraws the component.
 */
export function useSampledHistory<V extends Record<string, number>>(
  values: V,
  limit: number,
  { redraw = false }: { redraw?: boolean } = {},
): SampleHistory<V & { ts: number }> {
  const history = useRef<SampleHistory<V & { ts: number }> | null>(null);
  if (history.current === null || history.current.limit !== limit) history.current = new SampleHistory(limit);
  const kept = history.current;
  const [, setCount] = useState(0);
  const key = Object.values(values).join("|");
  useEffect(() => {
    if (kept.add({ ...values, ts: Date.now() }) && redraw) setCount((n) => n + 1);
    // The values are read through their joined key, which changes whenever one of them does.
  }, [key, kept, redraw]);
  return kept;
}

/**
 * One field of `history` as a list of numbers, for a chart that is always drawn. The last list is handed
 * out again while no sample was kept or the field holds the same numbers, so a tick that adds nothing to
 * see builds no new list and a memoised chart is not drawn again.
 */
export function useHistorySeries<S extends { ts: number }>(history: SampleHistory<S>, pick: (sample: S) => number): readonly number[] {
  const series = useRef<readonly number[]>([]);
  const seen = useRef<{ history: SampleHistory<S>; version: number } | null>(null);
  if (seen.current?.history !== history || seen.current.version !== history.version) {
    seen.current = { history, version: history.version };
    if (!holdsSeries(history.samples, pick, series.current)) series.current = history.samples.map(pick);
  }
  return series.current;
}

function holdsSeries<S>(samples: readonly S[], pick: (sample: S) => number, series: readonly number[]): boolean {
  if (samples.length !== series.length) return false;
  for (let i = 0; i < samples.length; i++) if (!Object.is(pick(samples[i]), series[i])) return false;
  return true;
}

/** Numbers for a chart that is drawn only now and then: they are listed only when it asks. */
export interface LazySeries {
  readonly length: number;
  numbers(): readonly number[];
}

/**
 * One field of `history` for a chart that is seldom shown (a card's face on hover): a new object for each
 * kept sample, whose numbers are listed only when asked for.
 */
export function useLazySeries<S extends { ts: number }>(history: SampleHistory<S>, pick: (sample: S) => number): LazySeries {
  const { version, samples } = history;
  // A new object for each kept sample, so that a memoised card showing the chart draws it again.
  return useMemo(() => ({ length: samples.length, numbers: () => samples.map(pick) }), [samples, version, pick]);
}
