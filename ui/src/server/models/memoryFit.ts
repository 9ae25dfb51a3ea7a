import type { SystemMemory } from "../../sysinfo/types";

export type FitClass = "good" | "tight" | "insufficient" | "unknown";

export interface MemoryFit {
  fit: FitClass;
  /** Empty when the size could not be read: then neither dot nor label is shown. */
  label: string;
}

export const fitTextColors: Record<FitClass, string> = {
  good: "text-success",
  tight: "text-warning",
  insufficient: "text-danger",
  unknown: "text-text-muted",
};

export const fitDotColors: Record<FitClass, string> = {
  good: "bg-success",
  tight: "bg-warning",
  insufficient: "bg-danger",
  unknown: "bg-surface-hover",
};

/** What a loaded model needs beyond its file: 500 MiB. */
export const MODEL_OVERHEAD_BYTES = 500 * 1024 * 1024;

const sizePattern = /^([0-9.]+)\s*(B|KB|MB|GB|TB)$/i;
const unitPowers: Record<string, number> = { B: 0, KB: 1, MB: 2, GB: 3, TB: 4 };

/** Bytes of a size text such as "4.4 GB" (units B to TB in any case, powers of 1024); 0 for anything else. */
export function parseSizeString(text: string): number {
  const match = sizePattern.exec(text.trim());
  if (!match) return 0;
  const value = Number(match[1]);
  if (!Number.isFinite(value)) return 0;
  return value * 1024 ** unitPowers[match[2].toUpperCase()];
}

/** Memory a model of the given size text needs when loaded; 0 when the size could not be read. */
export function estimateModelMemory(sizeText: string): number {
  const size = parseSizeString(sizeText);
  return size > 0 ? size + MODEL_OVERHEAD_BYTES : 0;
}

/** Whether a model of the shown size fits the GPU memory. */
export function estimateMemoryFit(sizeText: string, memory: SystemMemory | undefined): MemoryFit {
  if (!memory || !(memory.gpu_memory > 0)) return { fit: "unknown", label: "Unknown" };
  const need = estimateModelMemory(sizeText);
  if (need === 0) return { fit: "unknown", label: "" };
  const ratio = need / memory.gpu_memory;
  const gib = (need / 1024 ** 3).toFixed(1);
  if (ratio <= 0.6) return { fit: "good", label: `~${gib} GB` };
  if (ratio <= 0.85) return { fit: "tight", label: `~${gib} GB — tight` };
  return { fit: "insufficient", label: `~${gib} GB — may not fit` };
}
