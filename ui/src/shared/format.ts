const byteUnits = ["B", "KB", "MB", "GB", "TB"] as const;

export type ByteUnit = (typeof byteUnits)[number];

/**
 * A byte count as "1.5 KB": one decimal, scaled by powers of 1024 up to
 * `largest` (sizes beyond it stay in that unit, e.g. "2048.0 TB").
 * Zero and negative counts read "0 B".
 */
export function formatBytes(n: number, largest: ByteUnit = "TB"): string {
  if (!(n > 0)) return "0 B";
  const last = byteUnits.indexOf(largest);
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < last) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${byteUnits[unit]}`;
}

const countUnits = [
  [1e18, "Qi"],
  [1e15, "Qa"],
  [1e12, "T"],
  [1e9, "B"],
  [1e6, "M"],
  [1e3, "K"],
] as const;

/**
 * A count as "1.5M", "12.3K" or the number itself below a thousand; larger counts, up to the largest
 * unsigned 64-bit value ("18.4Qi"), in billions, trillions, quadrillions and quintillions the same way.
 */
export function formatCount(n: number): string {
  for (const [size, unit] of countUnits) {
    if (n >= size) return `${(n / size).toFixed(1)}${unit}`;
  }
  return String(n);
}

/**
 * The date part of a date-time text in the user's locale ("Mar 5, 2025" in
 * English); an empty, absent or unreadable text reads "Unknown".
 */
export function formatDate(text: string | null | undefined): string {
  if (!text) return "Unknown";
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return "Unknown";
  return date.toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" });
}
