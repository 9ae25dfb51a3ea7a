/** Decisions of message rendering that do not need the renderer: addresses, code, tool-call texts. */

const allowedSchemes = /^(https?|ircs?|mailto|xmpp)$/i;
const openedSchemes = /^(https?|mailto)$/i;

/** The scheme of an address, or null for a relative address (a colon after "/", "?" or "#" is no scheme). */
export function addressScheme(address: string): string | null {
  const colon = address.indexOf(":");
  if (colon === -1) return null;
  for (const mark of ["/", "?", "#"]) {
    const at = address.indexOf(mark);
    if (at !== -1 && colon > at) return null;
  }
  return address.slice(0, colon);
}

/** A link or image address from model output: kept when relative or http, https, irc, ircs, mailto, xmpp; else "". */
export function filterAddress(address: string): string {
  const scheme = addressScheme(address);
  return scheme === null || allowedSchemes.test(scheme) ? address : "";
}

/** Whether a click on the link may hand it to the default browser: http, https and mailto only. */
export function opensExternally(address: string): boolean {
  const scheme = addressScheme(address);
  return scheme !== null && openedSchemes.test(scheme);
}

/**
 * Whether an image address may be loaded: the app's own files (a relative address that does not name
 * another host, or kestrune://app/). Anything else would be fetched from outside, and an inline data:
 * image may be made to decode to gigabytes.
 */
export function imageLoads(address: string): boolean {
  const trimmed = address.trim();
  if (/^kestrune:\/\/app\//i.test(trimmed)) return true;
  if (trimmed === "" || trimmed.startsWith("//") || trimmed.startsWith("\\")) return false;
  return addressScheme(trimmed) === null;
}

/** How a code element is drawn, from its class, text and whether it has a source position. */
export interface CodeShape {
  block: boolean;
  /** The language after "language-", or null. */
  language: string | null;
  /** The element's text less one trailing line feed. */
  code: string;
}

export function codeShape(className: string | undefined, text: string, hasPosition: boolean): CodeShape {
  const match = /(?:^|\s)language-(\S+)/.exec(className ?? "");
  const language = match ? match[1] : null;
  const code = text.endsWith("\n") ? text.slice(0, -1) : text;
  return { block: language !== null || (hasPosition && code.includes("\n")), language, code };
}

/**
 * Texts longer than this are shown as they came, not re-indented: reading and writing megabytes of JSON would
 * hold the page up for as long.
 */
export const REINDENT_MAX_CHARS = 200_000;

/** JSON text re-indented with two spaces; text that does not parse, or is too long, comes back unchanged. */
export function reindentJson(text: string): string {
  if (text.length > REINDENT_MAX_CHARS) return text;
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

/** Results longer than this are cut until the user asks for the whole. */
export const RESULT_PREVIEW_CHARS = 500;

/** The tool call's result as shown: none, or re-indented, with whether it is long and its cut preview. */
export function toolResultText(result: string | null): { text: string; long: boolean; preview: string } | null {
  if (result === null || result === "") return null;
  const text = reindentJson(result);
  const long = text.length > RESULT_PREVIEW_CHARS;
  return { text, long, preview: long ? text.slice(0, RESULT_PREVIEW_CHARS) : text };
}

/**
 * The longest run of text without a break opportunity that the view lays out as one piece. Where the letters
 * of a run change direction (Latin and Hebrew alternating) or carry many marks, laying it out costs the view
 * time growing with the square of its length; a longer run is laid out in pieces of this length, with a break
 * opportunity between them that adds nothing to the text (see runCuts).
 */
export const RUN_MAX_CHARS = 64;

/** What continues the letter before it: a combining mark, a joiner, a variation selector, a skin tone, a tag. */
const continuesLetter = /^[\p{M}\u200c\u200d\u{1f3fb}-\u{1f3ff}\u{e0020}-\u{e007f}]/u;

/** Whether a piece may start at `at`: not inside a surrogate pair, not before a mark, not after a joiner. */
function startsLetter(text: string, at: number): boolean {
  const c = text.charCodeAt(at);
  if (c >= 0xdc00 && c <= 0xdfff) return false;
  if (text.charCodeAt(at - 1) === 0x200d) return false;
  return !continuesLetter.test(text.slice(at, at + 2));
}

/**
 * Where the runs of `text` longer than `max` (no space, tab or line feed in them) are cut: every `max`
 * characters or a little after, where a letter starts. A letter carrying more than three times `max` of marks
 * is cut too (never inside a surrogate pair): it would cost as much as any run.
 */
export function runCuts(text: string, max = RUN_MAX_CHARS): number[] {
  const cuts: number[] = [];
  let from = 0;
  for (let at = 0; at < text.length; at++) {
    const c = text.charCodeAt(at);
    if (c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d) {
      from = at + 1;
      continue;
    }
    if (at - from < max) continue;
    const forced = at - from >= 4 * max && !(c >= 0xdc00 && c <= 0xdfff);
    if (forced || startsLetter(text, at)) {
      cuts.push(at);
      from = at;
    }
  }
  return cuts;
}
