/**
 * How model text is cut for drawing, so that what the renderer builds stays bounded and a growing reply is
 * parsed again only where it changed.
 *
 * A message is cut into top-level blocks: a block ends at a blank line followed by a line that starts in the
 * first column, unless that line opens another item of the same list, or the blank line is inside a fenced
 * code block. Such a cut never changes what the Markdown means, so each block can be parsed on its own;
 * a block that is complete never changes while text is appended after it. Link and footnote definitions
 * reach across blocks, so a message with one is parsed whole.
 *
 * Blocks nested deeper than MAX_NESTING, longer than BLOCK_MAX_CHARS or with more than MAX_INLINE_MARKS, and
 * whole messages past MARKDOWN_MAX_CHARS or MAX_CODE_FENCES, are drawn as the plain text they are.
 *
 * What the renderer builds does not follow the length of the text: a table's rows are padded to its header's
 * width, so a few kilobytes can ask for a million cells. Before anything is parsed, the scan estimates for
 * each block the table cells and the elements it may build and the code it may highlight, all upper bounds;
 * a message spends at most MAX_TABLE_CELLS, MAX_ELEMENTS and HIGHLIGHT_MAX_CHARS of them, block by block in
 * order, and a block that would spend more is drawn as plain text (or, for code, without highlighting).
 *
 * Drawing costs the page about what it builds and lays out, whatever the shape: the scan also gives each block
 * its units, an upper bound of the microseconds the page spends parsing and laying it out (a character of text
 * may be a word of its own to measure, a table cell is laid out with its table, letters that turn direction
 * or stack marks are laid out several times as slowly as others). The page draws a message's
 * groups a frame's worth of units at a time (see drawTurns); a block worth more than MAX_GROUP_UNITS, which
 * would hold a frame up on its own, is drawn as plain text, laid out only as it comes into view.
 */

/** Quotes and lists nested deeper than this are drawn as plain text. */
export const MAX_NESTING = 32;
/** A message longer than this is drawn as plain text. */
export const MARKDOWN_MAX_CHARS = 100_000;
/** A message with more code fences than this is drawn as plain text. */
export const MAX_CODE_FENCES = 400;
/**
 * A block with more inline marks than this (emphasis, brackets, back-ticks, angle brackets, outside fenced
 * code) is drawn as plain text: pairing them up costs the parser the square of their number.
 */
export const MAX_INLINE_MARKS = 2_000;
/** A block longer than this, fenced code aside, is drawn as plain text. */
export const BLOCK_MAX_CHARS = 30_000;
/**
 * Code highlighted in one message at most (the highlighting runs off the main thread, but its spans are
 * elements of the page). Code past it is shown without highlighting.
 */
export const HIGHLIGHT_MAX_CHARS = 20_000;
/** Table cells in one message at most, counted as drawn: every row padded to its header's width. */
export const MAX_TABLE_CELLS = 3_000;
/**
 * Elements one message may build at most, estimated from lines (fenced code's too: the parser's work follows
 * the lines), inline marks, links and table cells.
 */
export const MAX_ELEMENTS = 8_000;
/**
 * Consecutive blocks are parsed together until a group reaches this size. A growing reply parses its last
 * group again at every draw, so a small group keeps each draw short.
 */
export const GROUP_CHARS = 500;
/** Units of a character of text outside fenced code: a long word or a CJK character costs about this much. */
export const TEXT_CHAR_UNITS = 12;
/**
 * Units on top of TEXT_CHAR_UNITS of a letter whose direction differs from the letter's before it (Latin
 * after Hebrew or Arabic, or the reverse): text that turns often is laid out several times as slowly as text
 * in one direction.
 */
export const TURN_UNITS = 48;
/** Units on top of TEXT_CHAR_UNITS of a combining mark after another one: a letter's stacked marks are costly to lay out. */
export const STACKED_MARK_UNITS = 24;
/** Units of a character of fenced code (drawn without ligatures, a line of dashes costs about this much). */
export const CODE_CHAR_UNITS = 9;
/** Units of an element (a line, an inline mark, a link). */
export const ELEMENT_UNITS = 15;
/** Units of a table cell, on top of its element: tables are laid out, and painted, as a whole. */
export const CELL_UNITS = 250;
/**
 * Units of a character of plain text in view (laid out without kerning). Plain text is laid out only as it
 * comes into view: at most two of its parts are, which bounds what it costs.
 */
export const PLAIN_CHAR_UNITS = 5;
/** A block worth more units than this is drawn as plain text. */
export const MAX_GROUP_UNITS = 180_000;
/** Plain text is drawn in parts of at most this many characters, cut after a line feed where there is one. */
export const PLAIN_PART_CHARS = 8_000;

/** Whether a character is a combining mark (the common blocks of them, Hebrew points and Arabic vowels included). */
function isMark(c: number): boolean {
  return (
    (c >= 0x0300 && c <= 0x036f) ||
    (c >= 0x0483 && c <= 0x0489) ||
    (c >= 0x0591 && c <= 0x05c7 && c !== 0x05be && c !== 0x05c0 && c !== 0x05c3 && c !== 0x05c6) ||
    (c >= 0x0610 && c <= 0x061a) ||
    (c >= 0x064b && c <= 0x065f) ||
    c === 0x0670 ||
    (c >= 0x06d6 && c <= 0x06ed) ||
    (c >= 0x1ab0 && c <= 0x1aff) ||
    (c >= 0x1dc0 && c <= 0x1dff) ||
    (c >= 0x20d0 && c <= 0x20ff) ||
    (c >= 0xfe20 && c <= 0xfe2f)
  );
}

const isRightToLeft = (c: number) => (c >= 0x0590 && c <= 0x08ff) || (c >= 0xfb1d && c <= 0xfdff) || (c >= 0xfe70 && c <= 0xfefe);

/**
 * The units of `text` on top of TEXT_CHAR_UNITS a character: its turns of direction between letters and its
 * stacked combining marks (see TURN_UNITS, STACKED_MARK_UNITS).
 */
export function scriptUnits(text: string): number {
  let units = 0;
  // The direction of the latest letter: 1 left to right, -1 right to left, 0 none yet.
  let direction = 0;
  let marks = 0;
  for (let at = 0; at < text.length; at++) {
    const c = text.charCodeAt(at);
    if (c < 0x80) {
      marks = 0;
      if ((c | 0x20) >= 0x61 && (c | 0x20) <= 0x7a) {
        if (direction === -1) units += TURN_UNITS;
        direction = 1;
      }
      continue;
    }
    if (isMark(c)) {
      if (++marks > 1) units += STACKED_MARK_UNITS;
      continue;
    }
    marks = 0;
    if (isRightToLeft(c)) {
      if (direction === 1) units += TURN_UNITS;
      direction = -1;
    } else if (c >= 0xc0 && !(c >= 0x2000 && c <= 0x2bff) && !(c >= 0x3000 && c <= 0x303f)) {
      if (direction === -1) units += TURN_UNITS;
      direction = 1;
    }
  }
  return units;
}

export interface Block {
  text: string;
  /** Nested too deeply, too long or too dense with inline marks for Markdown: drawn as plain text. */
  plain: boolean;
  /** Code fences opened in the block. */
  fences: number;
  /** At most this many table cells, every row counted at its header's width. */
  cells: number;
  /** At most this many elements (table cells and lines of code included). */
  elements: number;
  /** At most this many characters of fenced code, which may be highlighted. */
  code: number;
  /** An upper bound of the work of drawing the block. */
  units: number;
}

/** A group of blocks parsed together, and whether its code is highlighted. */
export interface Group {
  text: string;
  plain: boolean;
  highlight: boolean;
  /** The units of its blocks; for plain text, of what of it can be in view at once. */
  units: number;
}

/** What is known of a message's text after a scan. */
export interface BlockScan {
  text: string;
  blocks: Block[];
  /** Code fences opened in the text. */
  fences: number;
  /** The text holds a link or footnote definition. */
  definitions: boolean;
}

const blankLine = /^[ \t]*\r?$/;
const fenceOpen = /^([ \t]*)(`{3,}|~{3,})(.*)$/;
const definitionLine = /^ {0,3}\[[^\]\n]+\]:/;
const bulletItem = /^([-+*])(?:[ \t]|\r?$)/;
const orderedItem = /^\d{1,9}([.)])(?:[ \t]|\r?$)/;

/** Columns of leading blanks (a tab reaching the next multiple of four) and where the first other character is. */
function indentOf(line: string): { columns: number; at: number } {
  let columns = 0;
  let at = 0;
  for (; at < line.length; at++) {
    const c = line.charCodeAt(at);
    if (c === 0x20) columns++;
    else if (c === 0x09) columns += 4 - (columns % 4);
    else break;
  }
  return { columns, at };
}

/**
 * How deeply a line may be nested at most: every quote mark and list marker at its start counts one level,
 * and every two columns of indentation may be one more (a nested list item sits at least two columns in).
 */
export function lineNesting(line: string): number {
  let markers = 0;
  let columns = 0;
  let at = 0;
  while (at < line.length) {
    const indent = indentOf(line.slice(at, at + 64));
    columns += indent.columns;
    at += indent.at;
    if (indent.at === 64) continue;
    const c = line[at];
    if (c === ">") {
      markers++;
      at += line[at + 1] === " " || line[at + 1] === "\t" ? 2 : 1;
      continue;
    }
    const rest = line.slice(at, at + 12);
    const item = bulletItem.exec(rest) ?? orderedItem.exec(rest);
    if (item) {
      markers++;
      at += item[0].length;
      continue;
    }
    break;
  }
  return markers + Math.floor(columns / 2);
}

/** How many characters of `line` may open or close an inline construct. */
function inlineMarks(line: string): number {
  let count = 0;
  for (let at = 0; at < line.length; at++) {
    switch (line.charCodeAt(at)) {
      case 0x2a: // *
      case 0x5f: // _
      case 0x7e: // ~
      case 0x5b: // [
      case 0x5d: // ]
      case 0x60: // `
      case 0x3c: // <
        count++;
    }
  }
  return count;
}

/** Characters that may start an autolink literal ("@" of an address, ":" of a scheme, "www."). */
function linkMarks(line: string): number {
  let count = 0;
  for (let at = line.indexOf("@"); at !== -1; at = line.indexOf("@", at + 1)) count++;
  for (let at = line.indexOf(":"); at !== -1; at = line.indexOf(":", at + 1)) count++;
  for (let at = line.indexOf("www."); at !== -1; at = line.indexOf("www.", at + 4)) count++;
  return count;
}

const containerPrefix = /^[ \t>]*(?:(?:[*+]|\d{1,9}[.)])[ \t]+)?/;
const delimiterCharacters = /^[|:\- \t]*$/;

/**
 * The columns a line would give a table if it were the table's delimiter row (only pipes, dashes, colons and
 * blanks after any quote marks or list marker, with at least one pipe and one dash), else 0. An upper bound:
 * every pipe may start a column.
 */
export function delimiterColumns(line: string): number {
  const rest = line.slice(containerPrefix.exec(line)?.[0].length ?? 0);
  if (!rest.includes("|") || !rest.includes("-") || !delimiterCharacters.test(rest)) return 0;
  let pipes = 0;
  for (let at = rest.indexOf("|"); at !== -1; at = rest.indexOf("|", at + 1)) pipes++;
  return pipes + 1;
}

/** The list marker kind of a line starting in the first column ("-", "+", "*", "." or ")"), or null. */
function listKind(line: string): string | null {
  const bullet = bulletItem.exec(line);
  if (bullet) return bullet[1];
  const ordered = orderedItem.exec(line);
  return ordered ? ordered[1] : null;
}

interface OpenFence {
  mark: string;
  length: number;
  indent: number;
}

/** Scans `text` from `from` (the start of a block) to its end into blocks; `prior` holds what came before. */
function scanFrom(text: string, from: number, prior: BlockScan | null): BlockScan {
  const blocks = prior ? prior.blocks.slice() : [];
  let definitions = prior?.definitions ?? false;
  let start = from;
  let nesting = 0;
  let marks = 0;
  let outsideFences = 0;
  // Units of the turns of direction and stacked marks outside fences.
  let script = 0;
  let blockFences = 0;
  let cells = 0;
  let elements = 0;
  let code = 0;
  // The columns of the table the latest lines may belong to, 0 outside a table.
  let tableColumns = 0;
  // A fence opened inside a quote or list item: the rest of the block may be code.
  let nestedFence = false;
  const tooMuch = () =>
    nesting > MAX_NESTING ||
    marks > MAX_INLINE_MARKS ||
    outsideFences > BLOCK_MAX_CHARS ||
    cells > MAX_TABLE_CELLS ||
    elements > MAX_ELEMENTS;
  const push = (end: number) => {
    const units = TEXT_CHAR_UNITS * outsideFences + script + CODE_CHAR_UNITS * code + ELEMENT_UNITS * elements + CELL_UNITS * cells;
    blocks.push({ text: text.slice(start, end), plain: tooMuch() || units > MAX_GROUP_UNITS, fences: blockFences, cells, elements, code, units });
  };
  let fence: OpenFence | null = null;
  let afterBlank = false;
  // The list kind of the block's latest line in the first column, while that line is a list item.
  let list: string | null = null;
  let at = from;
  while (at < text.length) {
    const end = text.indexOf("\n", at);
    const next = end === -1 ? text.length : end + 1;
    const line = text.slice(at, end === -1 ? text.length : end);
    if (fence) {
      const close = fenceOpen.exec(line.length > 256 ? "" : line);
      if (
        close &&
        close[2][0] === fence.mark &&
        close[2].length >= fence.length &&
        close[3].trim() === "" &&
        indentOf(close[1]).columns <= fence.indent + 3
      ) {
        fence = null;
      } else {
        code += line.length + 1;
        elements++;
      }
      at = next;
      continue;
    }
    if (blankLine.test(line)) {
      afterBlank = true;
      tableColumns = 0;
      at = next;
      continue;
    }
    // A line still being written (the last, with no line feed yet) starts no block: what it is may change.
    const firstColumn = line[0] !== " " && line[0] !== "\t" && end !== -1;
    if (firstColumn) {
      const kind = listKind(line);
      if (afterBlank && at > start && !(kind !== null && kind === list)) {
        push(at);
        start = at;
        nesting = 0;
        marks = 0;
        outsideFences = 0;
        script = 0;
        blockFences = 0;
        cells = 0;
        elements = 0;
        code = 0;
        nestedFence = false;
      }
      list = kind;
    }
    afterBlank = false;
    if (!definitions && definitionLine.test(line)) definitions = true;
    nesting = Math.max(nesting, lineNesting(line));
    outsideFences += line.length;
    script += scriptUnits(line);
    if (nestedFence) code += line.length + 1;
    if (marks <= MAX_INLINE_MARKS) {
      const lineMarks = inlineMarks(line);
      marks += lineMarks;
      elements += lineMarks;
    }
    if (elements <= MAX_ELEMENTS) elements += 1 + linkMarks(line);
    if (tableColumns > 0) {
      // A row of the table, padded to its width.
      cells += tableColumns;
      elements += tableColumns;
    } else if (cells <= MAX_TABLE_CELLS) {
      const columns = delimiterColumns(line);
      if (columns > 0) {
        // The line before was the header row.
        tableColumns = columns;
        cells += columns;
        elements += columns;
      }
    }
    const open = fenceOpen.exec(line.length > 256 ? line.slice(0, 256) : line);
    // A fence opens after any quote marks or list markers; only the bare form is tracked, which is enough
    // to keep blank lines of fenced code from cutting the block.
    if (open && !(open[2][0] === "`" && open[3].includes("`"))) {
      blockFences++;
      fence = { mark: open[2][0], length: open[2].length, indent: indentOf(open[1]).columns };
    } else if (/^[ \t>]*(?:[-+*]|\d{1,9}[.)])?[ \t]*(?:`{3,}|~{3,})/.test(line.slice(0, 256))) {
      blockFences++;
      nestedFence = true;
    }
    at = next;
  }
  if (start < text.length) push(text.length);
  const fences = blocks.reduce((sum, block) => sum + block.fences, 0);
  return { text, blocks, fences, definitions };
}

/** The blocks of a whole text. */
export function scanBlocks(text: string): BlockScan {
  return scanFrom(text, 0, null);
}

/**
 * The blocks of `text`, reusing `previous` when `text` continues its text: the blocks before the last are
 * kept as they are (the same objects) and only the last one is scanned again with what was appended.
 */
export function scanBlocksAfter(previous: BlockScan | null, text: string): BlockScan {
  if (!previous || previous.blocks.length === 0 || text.length < previous.text.length || !text.startsWith(previous.text)) {
    return scanBlocks(text);
  }
  if (text.length === previous.text.length) return previous;
  const kept = previous.blocks.slice(0, -1);
  const last = previous.blocks[previous.blocks.length - 1];
  return scanFrom(text, previous.text.length - last.text.length, { ...previous, blocks: kept });
}

/** The units of plain text: what of it can be laid out at once, two parts at most. */
function plainUnits(text: string): number {
  return PLAIN_CHAR_UNITS * Math.min(text.length, 2 * PLAIN_PART_CHARS);
}

/** How a message is drawn: plain text, or groups of blocks each parsed on its own. */
export type Drawing = { plain: true } | { plain: false; groups: Group[] };

/**
 * Whether a scanned message is drawn as Markdown and, if so, its groups of blocks. Blocks spend the message's
 * budgets of table cells, elements and highlighted code in order: a block past the cells or elements is drawn
 * as plain text, code past the highlighting budget is shown unhighlighted. A block's lot depends only on the
 * blocks before it, so the groups of a growing reply stay the same but for the last.
 */
export function drawingOf(scan: BlockScan): Drawing {
  if (scan.text.length > MARKDOWN_MAX_CHARS || scan.fences > MAX_CODE_FENCES) return { plain: true };
  if (scan.definitions) {
    // Parsed whole: the message's totals decide.
    const total = (key: "cells" | "elements" | "code" | "units") => scan.blocks.reduce((sum, block) => sum + block[key], 0);
    const units = total("units");
    const plain =
      scan.blocks.some((block) => block.plain) ||
      total("cells") > MAX_TABLE_CELLS ||
      total("elements") > MAX_ELEMENTS ||
      units > MAX_GROUP_UNITS;
    return { plain: false, groups: [{ text: scan.text, plain, highlight: total("code") <= HIGHLIGHT_MAX_CHARS, units: plain ? plainUnits(scan.text) : units }] };
  }
  const groups: Group[] = [];
  let open: Group | null = null;
  let cells = 0;
  let elements = 0;
  let code = 0;
  for (const block of scan.blocks) {
    const plain = block.plain || cells + block.cells > MAX_TABLE_CELLS || elements + block.elements > MAX_ELEMENTS;
    if (plain) {
      // Consecutive plain blocks are drawn as one text.
      if (open?.plain) {
        open = { text: open.text + block.text, plain: true, highlight: false, units: plainUnits(open.text + block.text) };
      } else {
        if (open) groups.push(open);
        open = { text: block.text, plain: true, highlight: false, units: plainUnits(block.text) };
      }
      continue;
    }
    cells += block.cells;
    elements += block.elements;
    let highlight = true;
    if (block.code > 0) {
      highlight = code + block.code <= HIGHLIGHT_MAX_CHARS;
      if (highlight) code += block.code;
    }
    // A group is drawn within one frame's work: it does not grow past MAX_GROUP_UNITS.
    if (open && (open.plain || open.highlight !== highlight || open.units + block.units > MAX_GROUP_UNITS)) {
      groups.push(open);
      open = null;
    }
    const grown: Group = open
      ? { text: open.text + block.text, plain: false, highlight, units: open.units + block.units }
      : { text: block.text, plain: false, highlight, units: block.units };
    open = grown;
    if (grown.text.length >= GROUP_CHARS) {
      groups.push(grown);
      open = null;
    }
  }
  if (open) groups.push(open);
  return { plain: false, groups };
}

/**
 * Plain text in parts of at most PLAIN_PART_CHARS: each cut comes after the last line feed inside the part
 * when there is one, else at the limit (never between the two halves of a surrogate pair). A part never
 * changes once text follows it.
 */
export function plainParts(text: string): string[] {
  return plainPartsAfter(null, text);
}

/** The parts of `text`, reusing those of `previous`, the parts of an earlier text that `text` continues. */
export function plainPartsAfter(previous: { text: string; parts: string[] } | null, text: string): string[] {
  let parts: string[] = [];
  let at = 0;
  if (previous && previous.parts.length > 0 && text.length >= previous.text.length && text.startsWith(previous.text)) {
    // Every part but the last stays; the last may grow or be cut.
    parts = previous.parts.slice(0, -1);
    at = previous.text.length - previous.parts[previous.parts.length - 1].length;
  }
  while (text.length - at > PLAIN_PART_CHARS) {
    // Searched within the part only: a search from its end back to the text's start would make a long
    // text without line feeds cost its length squared.
    let cut = at + text.slice(at, at + PLAIN_PART_CHARS).lastIndexOf("\n") + 1;
    if (cut <= at) {
      cut = at + PLAIN_PART_CHARS;
      const c = text.charCodeAt(cut);
      if (c >= 0xdc00 && c <= 0xdfff) cut--;
    }
    parts.push(text.slice(at, cut));
    at = cut;
  }
  if (at < text.length) parts.push(text.slice(at));
  return parts;
}
