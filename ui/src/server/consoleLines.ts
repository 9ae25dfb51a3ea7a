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

/**
 * A run of consecutive lines. The log keeps its lines in runs, so that taking in a batch copies only the run
 * it ends in and the short list of runs, never every kept line; a full run never changes again.
 */
export interface LogChunk {
  /** Stays with the run while its oldest lines are dropped. */
  id: number;
  lines: readonly LogLine[];
}

/** The kept lines, oldest first. */
export interface LogStore {
  chunks: readonly LogChunk[];
  /** How many lines the chunks hold together. */
  count: number;
}

/** Lines in a full chunk. */
export const CHUNK_LINES = 16;

export const EMPTY_LOG: LogStore = { chunks: [], count: 0 };

let chunkCounter = 0;

/** `log` followed by `added`, keeping the newest MAX_CONSOLE_LINES. */
export function appendLines(log: LogStore, added: readonly LogLine[]): LogStore {
  if (added.length === 0) return log;
  const fresh = added.length > MAX_CONSOLE_LINES ? added.slice(added.length - MAX_CONSOLE_LINES) : added;
  const chunks = fresh.length === MAX_CONSOLE_LINES ? [] : log.chunks.slice();
  let count = fresh.length === MAX_CONSOLE_LINES ? 0 : log.count;
  let next = 0;
  const last = chunks.at(-1);
  if (last && last.lines.length < CHUNK_LINES) {
    const take = fresh.slice(0, CHUNK_LINES - last.lines.length);
    chunks[chunks.length - 1] = { id: last.id, lines: last.lines.concat(take) };
    next = take.length;
  }
  for (; next < fresh.length; next += CHUNK_LINES) chunks.push({ id: chunkCounter++, lines: fresh.slice(next, next + CHUNK_LINES) });
  count += fresh.length;
  // The oldest lines beyond the cap go: whole chunks, then the front of the first one left.
  let excess = count - MAX_CONSOLE_LINES;
  let dropped = 0;
  while (excess > 0 && chunks[dropped].lines.length <= excess) excess -= chunks[dropped++].lines.length;
  if (dropped > 0) chunks.splice(0, dropped);
  if (excess > 0) chunks[0] = { id: chunks[0].id, lines: chunks[0].lines.slice(excess) };
  return { chunks, count: Math.min(count, MAX_CONSOLE_LINES) };
}

// The last filter's result for each chunk: chunks that did not change keep their filtered form, so that
// a batch of new lines filters only the chunk they went into.
const filtered = new WeakMap<LogChunk, { filter: string; chunk: LogChunk | null }>();

/** The chunks with only the lines whose text contains `filter`, ignoring case; all of them for an empty filter. */
export function filterLines(log: LogStore, filter: string): LogStore {
  if (!filter) return log;
  const needle = filter.toLowerCase();
  const chunks: LogChunk[] = [];
  let count = 0;
  for (const chunk of log.chunks) {
    let known = filtered.get(chunk);
    if (known?.filter !== filter) {
      const lines = chunk.lines.filter((line) => line.text.toLowerCase().includes(needle));
      known = { filter, chunk: lines.length === 0 ? null : lines.length === chunk.lines.length ? chunk : { id: chunk.id, lines } };
      filtered.set(chunk, known);
    }
    if (known.chunk) {
      chunks.push(known.chunk);
      count += known.chunk.lines.length;
    }
  }
  return { chunks, count };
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

/** A place in the shown lines: a line, and a character in its text (none: the line's start or end). */
export interface LinePoint {
  id: number;
  offset?: number;
}

/**
 * The text copied of the shown lines from `from` to `to` (each null: the first or last shown line), one line
 * of text per line: what a selection across them copies, also where most of them are not drawn.
 */
export function copiedText(log: LogStore, from: LinePoint | null, to: LinePoint | null): string {
  const out: string[] = [];
  let inside = from === null;
  for (const chunk of log.chunks) {
    for (const line of chunk.lines) {
      const first = !inside && line.id === from?.id;
      if (first) inside = true;
      if (!inside) continue;
      const last = to !== null && line.id === to.id;
      const start = first ? (from?.offset ?? 0) : 0;
      const end = last && to.offset !== undefined ? to.offset : line.text.length;
      out.push(line.text.slice(start, Math.max(start, end)));
      if (last) return out.join("\n");
    }
  }
  return out.join("\n");
}
