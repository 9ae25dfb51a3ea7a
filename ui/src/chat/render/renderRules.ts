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
 * another host, or kestrune://app/) and inline data: images. Anything else would be fetched from outside.
 */
export function imageLoads(address: string): boolean {
  const trimmed = address.trim();
  if (/^data:image\//i.test(trimmed)) return true;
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
