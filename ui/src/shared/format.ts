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

/** A count as "1.5M", "12.3K" or the number itself below a thousand. */
export function formatCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1000) return `${(n / 1000).toFixed(1)}K`;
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
