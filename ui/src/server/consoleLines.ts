/** The lines of the console page: numbering, the cap, the filter, colours and the footer. */
import { stripTerminalCodes } from "../shared/terminalText";

export interface LogLine {
  id: number;
  /** When the line reached the screen, as `lineTime` writes it (one string for each batch of lines). */
  time: string;
  text: string;
}

/** At most this many lines are kept on screen, the newest. */
export const MAX_CONSOLE_LINES = 5000;

/** One running number for every console line of the front end. */
export let logLineCounter = 0;

/** Console lines of the server's output lines, shown without terminal control sequences. */
export function makeLines(texts: readonly string[], arrived = new Date()): LogLine[] {
  const time = lineTime(arrived);
  return texts.map((text) => ({ id: logLineCounter++, time, text: stripTerminalCodes(text) }));
}

/** `lines` followed by `added`, keeping the newest MAX_CONSOLE_LINES. */
export function appendLines(lines: LogLine[], added: LogLine[]): LogLine[] {
  if (added.length >= MAX_CONSOLE_LINES) return added.slice(added.length - MAX_CONSOLE_LINES);
  // One new list: the kept tail of the old one, then the added lines.
  const kept = lines.slice(Math.max(0, lines.length + added.length - MAX_CONSOLE_LINES));
  for (const line of added) kept.push(line);
  return kept;
}

/** The lines whose text contains `filter`, ignoring case; all of them for an empty filter. */
export function filterLines(lines: LogLine[], filter: string): LogLine[] {
  if (!filter) return lines;
  const needle = filter.toLowerCase();
  return lines.filter((line) => line.text.toLowerCase().includes(needle));
}

export type LineTone = "danger" | "warning" | "success" | "normal";

export function lineTone(text: string): LineTone {
  const lower = text.toLowerCase();
  if (lower.includes("error") || lower.includes("fatal")) return "danger";
  if (lower.includes("warn")) return "warning";
  if (lower.includes("loaded") || lower.includes("ready") || lower.includes("listening")) return "success";
  return "normal";
}

const pad = (n: number) => String(n).padStart(2, "0");

/** "14:05:09": hours, minutes and seconds on the 24-hour clock. */
export function lineTime(time: Date): string {
  return `${pad(time.getHours())}:${pad(time.getMinutes())}:${pad(time.getSeconds())}`;
}

/** "3 lines (filtered from 40)". */
export function footerText(shown: number, total: number, filter: string): string {
  const count = `${shown} line${shown === 1 ? "" : "s"}`;
  return filter ? `${count} (filtered from ${total})` : count;
}
