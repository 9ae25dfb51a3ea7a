import { formatBytes } from "../../shared/format";

/** Shown for a speed or a remaining time that is not known. */
export const UNKNOWN_FIGURE = "—";

/** How many progress samples the speed is measured over. */
export const SPEED_SAMPLES = 20;

/** Longest status text the progress card shows before cutting it. */
export const STATUS_CUT = 35;

/** A speed in bytes per second as "1.5 MB/s"; "—" when nothing moves. */
export function formatSpeed(bytesPerSecond: number): string {
  if (!(bytesPerSecond > 0)) return UNKNOWN_FIGURE;
  return `${formatBytes(bytesPerSecond)}/s`;
}

/** A remaining time as "42s", "3m 7s" or "2h 15m"; "—" when unknown. */
export function formatEta(seconds: number): string {
  if (!(seconds > 0) || !Number.isFinite(seconds)) return UNKNOWN_FIGURE;
  if (seconds < 60) return `${Math.ceil(seconds)}s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ${Math.ceil(seconds % 60)}s`;
  return `${Math.floor(seconds / 3600)}h ${Math.ceil((seconds % 3600) / 60)}m`;
}

/** The name a download goes by: the file name without a final ".gguf", in any case. */
export function pullModelName(filename: string): string {
  return filename.toLowerCase().endsWith(".gguf") ? filename.slice(0, -".gguf".length) : filename;
}

export interface SpeedSample {
  /** Milliseconds. */
  at: number;
  completed: number;
}

/**
 * Adds a sample to the list (keeping the last 20) and answers the speed in
 * bytes per second measured from the oldest to the newest kept sample.
 */
export function addSpeedSample(samples: SpeedSample[], sample: SpeedSample): number {
  samples.push(sample);
  if (samples.length > SPEED_SAMPLES) samples.splice(0, samples.length - SPEED_SAMPLES);
  if (samples.length < 2) return 0;
  const first = samples[0];
  const last = samples[samples.length - 1];
  const span = (last.at - first.at) / 1000;
  return span > 0 ? (last.completed - first.completed) / span : 0;
}

/** A percent of 0 to 100 with at most one decimal. */
export function percentOf(completed: number, total: number): number {
  return Math.round((completed / total) * 1000) / 10;
}

/** A status text cut to its first 35 characters, followed by "..." when it was longer. */
export function cutStatus(status: string): string {
  return status.length > STATUS_CUT ? `${status.slice(0, STATUS_CUT)}...` : status;
}
