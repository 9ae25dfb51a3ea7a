import { act, render, waitFor } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { refuseMarkdownWorker } from "../../test/workers";
import { FRAME_MS, setDrawClock, setFrameTime } from "./drawTurns";
import { resetHighlighter } from "./highlighter";
import { resetMarkdownParser } from "./markdownParser";
import { MessageBubble, PARSED_KEPT_CHARS, resetParsedMarkdown } from "./MessageBubble";
import { WINDOWED_PARTS } from "./PlainText";
import {
  delimiterColumns,
  drawingOf,
  GROUP_CHARS,
  HIGHLIGHT_MAX_CHARS,
  lineNesting,
  MAX_ELEMENTS,
  MAX_GROUP_UNITS,
  MAX_NESTING,
  MAX_TABLE_CELLS,
  PLAIN_PART_CHARS,
  plainParts,
  plainPartsAfter,
  scanBlocks,
  scanBlocksAfter,
  scriptUnits,
  STACKED_MARK_UNITS,
  TURN_UNITS,
  type BlockScan,
} from "./markdownBlocks";
import { RUN_MAX_CHARS } from "./renderRules";

const parsed = vi.hoisted(() => ({ texts: [] as string[] }));
vi.mock("./markdownPipeline", async (original) => {
  const actual = await original<typeof import("./markdownPipeline")>();
  return {
    parseMarkdown: (text: string) => {
      parsed.texts.push(text);
      return actual.parseMarkdown(text);
    },
  };
});

/** Structure only: the line feeds the renderer puts between blocks do not count. */
const html = (text: string) => renderToStaticMarkup(<Markdown remarkPlugins={[remarkGfm]}>{text}</Markdown>).replace(/>\s+</g, "><");

const samples: Record<string, string> = {
  "fenced code with blank lines and a first-column line inside": "Intro\n\n```js\nconst a = 1;\n\nfunction f() {}\n\n```\n\nAfter the code.\n\n~~~\n```\n\nstill code\n~~~\nEnd",
  "a list whose items hold paragraphs and fenced code": "1. Step one:\n\n    ```bash\n    npm install\n\n    npm test\n    ```\n\n   More of step one.\n\n1. Step two\n\n- other list\n\n* third list\n\n2) own list",
  "headings, a table, quotes and a rule": "# Title\n\nText *here*.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n> quoted\n> more\n\n> another quote\n\n---\n\nLast",
  "an indented code block after a paragraph": "Paragraph\n\n    code line\n\n    more code\n\nBack to text",
  "a fence that does not close": "Text\n\n```python\nprint(1)\n\nx = 2\n",
  "a closing fence indented too far": "```\ncode\n    ```\n\nstill code\n```\n\nout",
  "link and footnote definitions": "See [the site][site] and a note[^1].\n\nMore text.\n\n[site]: https://example.com\n[^1]: The note.",
};

describe("Markdown blocks", () => {
  it.each(Object.entries(samples))("cuts %s only where the meaning stays the same", (_, text) => {
    const scan = scanBlocks(text);
    expect(scan.blocks.map((block) => block.text).join("")).toBe(text);
    const drawing = drawingOf(scan);
    if (drawing.plain) throw new Error("drawn as plain text");
    expect(drawing.groups.map((group) => html(group.text)).join("")).toBe(html(text));
    // Cut block by block too, not only in the groups that hold several.
    if (!scan.definitions) expect(scan.blocks.map((block) => html(block.text)).join("")).toBe(html(text));
  });

  it("keeps the complete blocks of a growing text and scans only the last one again", () => {
    const text = Object.values(samples).slice(0, 4).join("\n\n");
    let scan: BlockScan | null = null;
    for (let end = 1; end <= text.length; end += 7) {
      const before: BlockScan | null = scan;
      scan = scanBlocksAfter(before, text.slice(0, end));
      expect(scan.blocks.map((block) => block.text)).toEqual(scanBlocks(text.slice(0, end)).blocks.map((block) => block.text));
      if (before) before.blocks.slice(0, -1).forEach((block, index) => expect(scan!.blocks[index]).toBe(block));
    }
  });

  it("counts a table's columns from its delimiter row, inside quotes and list items too", () => {
    expect(delimiterColumns("|---|:---:|---|")).toBe(5);
    expect(delimiterColumns("-|".repeat(1000))).toBe(1001);
    expect(delimiterColumns("> > | - | - |")).toBe(4);
    expect(delimiterColumns("1. --|--")).toBe(2);
    expect(delimiterColumns("---")).toBe(0);
    expect(delimiterColumns("| a | b |")).toBe(0);
  });

  it("counts the nesting of quotes and lists, with indentation", () => {
    expect(lineNesting("plain")).toBe(0);
    expect(lineNesting("> > - 1. item")).toBe(4);
    expect(lineNesting(`${"  ".repeat(40)}- deep`)).toBe(41);
    expect(lineNesting(">".repeat(20000))).toBe(20000);
  });

  it("cuts plain text after line feeds, and inside a line only when it must", () => {
    const lines = plainParts(`${"a".repeat(5000)}\n${"b".repeat(5000)}\n`);
    expect(lines).toEqual([`${"a".repeat(5000)}\n`, `${"b".repeat(5000)}\n`]);
    const emoji = plainParts("\u{1F600}".repeat(6000));
    expect(emoji.join("")).toBe("\u{1F600}".repeat(6000));
    emoji.forEach((part) => expect(part).toMatch(/^(?:\u{1F600})+$/u));
  });

  it("cuts growing plain text as it cuts the whole, keeping the parts before the last", () => {
    const text = Array.from({ length: 3000 }, (_, i) => (i % 7 === 0 ? "x".repeat(i) + "\n" : `line ${i}\n`)).join("");
    let previous: { text: string; parts: string[] } | null = null;
    for (let end = 1; end <= text.length; end += 997) {
      const parts = plainPartsAfter(previous, text.slice(0, end));
      expect(parts).toEqual(plainParts(text.slice(0, end)));
      previous?.parts.slice(0, -1).forEach((part, index) => expect(parts[index]).toBe(part));
      previous = { text: text.slice(0, end), parts };
    }
  });
});

function nestedList(levels: number) {
  return Array.from({ length: levels }, (_, i) => `${"  ".repeat(i)}- item ${i}`).join("\n");
}

/** A table whose header has `columns` cells, followed by `rows` lines of one cell each (padded when drawn). */
function paddedTable(columns: number, rows: number) {
  return `${"a|".repeat(columns)}\n${"-|".repeat(columns)}\n${"b\n".repeat(rows)}`;
}

const fenced = (language: string, code: string) => `\`\`\`${language}\n${code}\n\`\`\``;

const hostile: [string, () => string][] = [
  ["20,000 nested quotes", () => `${">".repeat(20000)} deep`],
  ["a 1,000-level nested list (1 MB)", () => nestedList(1000)],
  ["50,000 code fences (900 KB)", () => "```js\nx = 1;\n```\n\n".repeat(50000).trimEnd()],
  ["one 5 MB line", () => "abcdefghij".repeat(500000)],
  ["one 500 KB line", () => "abcdefghij".repeat(50000)],
  ["emphasis and link marks that pair up at the square of their number", () => `${"*a_".repeat(20000)}\n${"[a](".repeat(10000)}`],
  ["a list nested one level too deep, after ordinary text", () => `Intro **bold**\n\n${nestedList(MAX_NESTING + 1)}\n\nOutro`],
  ["a 6 KB table padded to a million cells", () => paddedTable(1000, 1000)],
  ["a table padded to 300 x 300 cells", () => paddedTable(300, 300)],
  ["a table padded to 500 x 500 cells, in a quote", () => paddedTable(500, 500).replace(/^/gm, "> ")],
];

/** Replies drawn partly as Markdown: what must be on screen, and no more cells or elements than the bounds. */
const costly: [string, () => string, (text: string) => string[]][] = [
  [
    "200 tables each within the cell limit, past it together",
    () => Array.from({ length: 200 }, (_, i) => `${paddedTable(60, 10)}\nend of table ${i}\n\n`).join(""),
    () => ["end of table 0", "end of table 199"],
  ],
  [
    "blocks of list items past the element limit together",
    () => Array.from({ length: 12 }, (_, i) => `${"- item\n".repeat(2000)}\nafter list ${i}\n\n`).join(""),
    () => ["after list 0", "after list 11"],
  ],
  [
    "four c blocks of 19,990 characters of a line feed each",
    () => Array.from({ length: 4 }, () => fenced("c", "a\n".repeat(9995))).join("\n\n"),
    () => [],
  ],
  ["four ini blocks of dashes", () => Array.from({ length: 4 }, () => fenced("ini", "-".repeat(19990))).join("\n\n"), () => ["-".repeat(19990)]],
  ["a table within the limit, drawn as a table", () => `${paddedTable(10, 20)}\ndone`, () => ["done"]],
  ["four paragraphs of one 24,000-character word", () => `${"x".repeat(24000)}\n\n`.repeat(4), () => ["x".repeat(24000)]],
  ["four paragraphs of 24,000 characters of a-", () => `${"a-".repeat(12000)}\n\n`.repeat(4), () => ["a-".repeat(12000)]],
  ["96,000 CJK characters in paragraphs of 400", () => `${"文字".repeat(200)}\n\n`.repeat(240), () => ["文字".repeat(200)]],
];

/** What a copy of everything in `container` puts on the clipboard. */
function copiedWhole(container: HTMLElement): string {
  const selection = document.getSelection()!;
  selection.selectAllChildren(container);
  let copied: string | null = null;
  const event = Object.assign(new Event("copy", { bubbles: true, cancelable: true }), {
    clipboardData: { setData: (_: string, value: string) => (copied = value) },
  });
  container.dispatchEvent(event);
  const text = copied ?? selection.toString();
  selection.removeAllRanges();
  return text;
}

/** Waits until every group of the messages in `container` is drawn whole (a frame's worth at a time). */
const drawnWhole = (container: HTMLElement) =>
  waitFor(() => expect(container.querySelector("[data-pending], [data-unparsed]")).toBeNull(), { timeout: 20000 });

describe("hostile replies", () => {
  // Every request for highlighting, by its code: the highlighter runs in a worker the test stands in for.
  const requested: string[] = [];
  beforeEach(() => {
    requested.length = 0;
    resetHighlighter();
    resetMarkdownParser();
    vi.stubGlobal(
      "Worker",
      class {
        constructor(url: string | URL) {
          refuseMarkdownWorker(url);
        }
        onerror = null;
        onmessage: ((event: { data: unknown }) => void) | null = null;
        postMessage({ id, code }: { id: number; code: string }) {
          requested.push(code);
          queueMicrotask(() => this.onmessage?.({ data: { id, tree: null } }));
        }
        terminate() {}
      },
    );
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each(hostile)("draws %s whole, within the bounds", (_, make) => {
    const text = make();
    const { container } = render(<MessageBubble role="assistant" content={text} />);
    // Every character is there, in order (a copy takes what is not drawn); the Markdown structure stays
    // shallow and small, and long text is drawn only in part.
    expect(copiedWhole(container).replace(/\s+/g, "")).toBe(text.replace(/\s+/g, "").replace(/\*\*bold\*\*/g, "bold"));
    expect(container.textContent!.length).toBeLessThanOrEqual(WINDOWED_PARTS * PLAIN_PART_CHARS);
    let depth = 0;
    for (let node = container.querySelector("blockquote, li"); node; node = node.querySelector("blockquote, li")) depth++;
    expect(depth).toBeLessThanOrEqual(MAX_NESTING);
    // Break points between the pieces of long runs are not structure, and there is at most one a piece.
    expect(container.querySelectorAll("*:not(wbr)").length).toBeLessThan(1000);
    expect(container.querySelectorAll("wbr").length).toBeLessThanOrEqual(container.textContent!.length / RUN_MAX_CHARS);
  });

  it.each(costly)("draws %s whole, within the bounds of cells, elements and highlighting", async (_, make, shown) => {
    const text = make();
    parsed.texts = [];
    const { container } = render(<MessageBubble role="assistant" content={text} />);
    await drawnWhole(container);
    // Nothing parsed as Markdown at once is worth more work than a group may be.
    for (const part of parsed.texts) {
      expect(scanBlocks(part).blocks.reduce((sum, block) => sum + block.units, 0)).toBeLessThanOrEqual(MAX_GROUP_UNITS);
    }
    const onScreen = container.textContent!;
    for (const part of shown(text)) expect(onScreen).toContain(part);
    // Nothing is lost: every letter and digit of the reply is on screen, as many times as in the reply.
    const letters = (value: string) => value.replace(/[^a-z0-9]/g, "").length;
    expect(letters(onScreen.replace(/Copy/g, ""))).toBe(letters(text));
    expect(onScreen.replace(/[^文字]/g, "").length).toBe(text.replace(/[^文字]/g, "").length);
    expect(container.querySelectorAll("td, th").length).toBeLessThanOrEqual(MAX_TABLE_CELLS);
    expect(container.querySelectorAll("*").length).toBeLessThanOrEqual(MAX_ELEMENTS + 2 * MAX_TABLE_CELLS);
    // The highlighter is asked for at most the budget, however the code is laid out.
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(requested.reduce((sum, code) => sum + code.length, 0)).toBeLessThanOrEqual(HIGHLIGHT_MAX_CHARS);
  });

  it("highlights code up to the budget and shows the rest plain", async () => {
    const text = Array.from({ length: 4 }, (_, i) => fenced("c", `int block${i};\n${`${"x = 1; ".repeat(100)}\n`.repeat(8)}`)).join("\n\n");
    const { container } = render(<MessageBubble role="assistant" content={text} />);
    await drawnWhole(container);
    expect(container.querySelectorAll("code.language-c")).toHaveLength(4);
    await waitFor(() => expect(requested).toHaveLength(3));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(requested.map((code) => code.slice(0, 11)).sort()).toEqual(["int block0;", "int block1;", "int block2;"]);
  });

  it("draws a long message a frame's worth at a time, its end first, and never holds back a growing reply", () => {
    const paragraph = (i: number) => `Paragraph ${i}: ${"word ".repeat(80)}\n\n`;
    const text = Array.from({ length: 60 }, (_, i) => paragraph(i)).join("");
    // The test's clock: laying out what a step drew costs LAYOUT_MS, and frames come when the test says.
    const LAYOUT_MS = 5;
    let time = 0;
    setDrawClock(() => time);
    setFrameTime(FRAME_MS);
    Object.defineProperty(document.body, "offsetHeight", {
      configurable: true,
      get: () => {
        time += LAYOUT_MS;
        return 0;
      },
    });
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    const frame = () => act(() => frames.splice(0).forEach((callback) => callback(time)));
    const pending = (container: HTMLElement) => container.querySelectorAll("[data-pending]").length;
    try {
      const { container } = render(<MessageBubble role="assistant" content={text} />);
      // The end is drawn at once; the start waits for the next frames.
      expect(container.textContent).toContain("Paragraph 59:");
      expect(container.textContent).not.toContain("Paragraph 0:");
      let left = pending(container);
      expect(left).toBeGreaterThan(0);
      let count = 0;
      while (frames.length > 0 && count++ < 200) {
        const started = time;
        frame();
        // A frame stops once its measured time is spent (its last step may overrun by what it measured),
        // and what was drawn stays drawn.
        expect(time - started).toBeLessThanOrEqual(FRAME_MS + LAYOUT_MS);
        expect(pending(container)).toBeLessThanOrEqual(left);
        left = pending(container);
      }
      expect(count).toBeGreaterThan(5);
      expect(container.querySelector("[data-pending], [data-unparsed]")).toBeNull();
      expect(container.textContent).toContain("Paragraph 0:");

      // A long message opened in the same frame spends its time; a reply growing past it within that frame
      // is never held back: what was drawn stays drawn, the new text too.
      expect(pending(render(<MessageBubble role="assistant" content={text} />).container)).toBeGreaterThan(0);
      const growing = render(<MessageBubble role="assistant" content={paragraph(0)} streaming />);
      expect(growing.container.textContent).toContain("Paragraph 0:");
      for (let end = 2; end <= 60; end++) {
        growing.rerender(<MessageBubble role="assistant" content={text.slice(0, paragraph(0).length * end)} streaming />);
        expect(growing.container.querySelector("[data-pending]")).toBeNull();
      }
      expect(growing.container.textContent).toContain("Paragraph 59:");
    } finally {
      delete (document.body as { offsetHeight?: number }).offsetHeight;
    }
  });

  it("draws a table within the limit as a table, each row padded", () => {
    const { container } = render(<MessageBubble role="assistant" content={paddedTable(10, 20)} />);
    expect(container.querySelectorAll("th")).toHaveLength(10);
    expect(container.querySelectorAll("td")).toHaveLength(200);
  });

  it("shows a 5 MB message of the user whole, in parts", () => {
    const text = "abcdefghij".repeat(500000);
    const { container } = render(<MessageBubble role="user" content={text} />);
    expect(copiedWhole(container)).toBe(text);
    expect(container.textContent!.length).toBeLessThanOrEqual(2 * PLAIN_PART_CHARS);
    expect(container.querySelectorAll("[data-windowed]").length).toBeGreaterThan(WINDOWED_PARTS);
  });

  it("draws a list exactly at the depth limit as Markdown", () => {
    const { container } = render(<MessageBubble role="assistant" content={nestedList(MAX_NESTING)} />);
    expect(container.querySelectorAll("li")).toHaveLength(MAX_NESTING);
  });

  it("streams a long reply parsing each complete group once, and draws its saved copy without parsing again", async () => {
    const paragraph = (i: number) => `Paragraph ${i} with *some* words in it, and \`code\`.\n\n`;
    const text = Array.from({ length: 600 }, (_, i) => paragraph(i)).join("");
    expect(text.length).toBeGreaterThan(6 * GROUP_CHARS);
    resetParsedMarkdown();
    parsed.texts = [];
    const { container, rerender } = render(<MessageBubble role="assistant" content={text.slice(0, 50)} />);
    let reparsedWhole = 0;
    for (let end = 600; end < text.length + 600; end += 600) {
      rerender(<MessageBubble role="assistant" content={text.slice(0, end)} />);
      reparsedWhole += Math.min(end, text.length);
    }
    expect(container.textContent).toContain("Paragraph 599 with some words");
    const drawing = drawingOf(scanBlocks(text));
    if (drawing.plain) throw new Error("drawn as plain text");
    for (const group of drawing.groups.slice(0, -1)) {
      // Parsed while it grew, and then never again.
      const whole = parsed.texts.filter((t) => t === group.text).length;
      expect(whole).toBe(1);
    }
    const total = parsed.texts.reduce((sum, t) => sum + t.length, 0);
    expect(total).toBeLessThan(reparsedWhole / 3);

    // The saved copy beside the streamed one, and alone once the streamed copy goes.
    const parses = parsed.texts.length;
    const saved = render(<MessageBubble role="assistant" content={text} />);
    await drawnWhole(saved.container);
    expect(saved.container.innerHTML).toBe(container.innerHTML);
    rerender(<MessageBubble role="assistant" content="" />);
    saved.rerender(<MessageBubble role="assistant" content={text} />);
    expect(parsed.texts.length).toBe(parses);
  });

  it("forgets the texts a growing group had, and keeps parsed parts within their bound", async () => {
    resetParsedMarkdown();
    const paragraph = (i: number) => `Entry ${i}: *words* here.\n\n`;
    const text = Array.from({ length: 80 }, (_, i) => paragraph(i)).join("");
    const { rerender } = render(<MessageBubble role="assistant" content={text.slice(0, 40)} />);
    for (let end = 80; end < text.length + 40; end += 40) rerender(<MessageBubble role="assistant" content={text.slice(0, end)} />);
    parsed.texts = [];
    // A text the reply had on the way is parsed again when drawn again; the whole reply's groups are not.
    render(<MessageBubble role="assistant" content={text.slice(0, 80)} />);
    await drawnWhole(render(<MessageBubble role="assistant" content={text} />).container);
    expect(parsed.texts).toEqual([text.slice(0, 80)]);

    resetParsedMarkdown();
    const block = (i: number) => `${`Part ${i} of a long text. `.repeat(400)}\n\n`;
    const first = block(0);
    await drawnWhole(render(<MessageBubble role="assistant" content={first} />).container);
    for (let i = 1; i * first.length <= PARSED_KEPT_CHARS; i++) await drawnWhole(render(<MessageBubble role="assistant" content={block(i)} />).container);
    parsed.texts = [];
    await drawnWhole(render(<MessageBubble role="assistant" content={first} />).container);
    expect(parsed.texts).toEqual([first]);
  });
});

describe("the cost of letters that turn direction or stack marks", () => {
  it.each([
    // text, turns of direction, stacked marks (past a letter's first)
    ["English words", "hello world, 42 times", 0, 0],
    ["Hebrew prose", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", 0, 0],
    ["a Latin word in Hebrew", "\u05e9\u05dc\u05d5\u05dd world \u05e2\u05d5\u05dc\u05dd", 2, 0],
    ["Latin and Hebrew alternating", "a\u05d0a\u05d0", 3, 0],
    ["Arabic then Latin", "\u0645\u0631\u062d\u0628\u0627abc", 1, 0],
    ["CJK in Arabic", "\u0645\u6587\u0645", 2, 0],
    ["a letter with eight marks", "a\u0301\u0302\u0303\u0304\u0305\u0306\u0307\u0308", 0, 7],
    ["a Hebrew letter with its vowel and dot", "\u05e9\u05b8\u05c1", 0, 1],
    ["accented words", "caf\u00e9 cre\u0300me", 0, 0],
  ])("%s", (_, text, turns, stacked) => {
    expect(scriptUnits(text)).toBe(turns * TURN_UNITS + stacked * STACKED_MARK_UNITS);
  });

  it.each([
    // text, drawn as plain text
    ["4,000 characters of Latin and Hebrew alternating", "a\u05d0".repeat(2000), true],
    ["700 letters of eight marks", "a\u0301\u0302\u0303\u0304\u0305\u0306\u0307\u0308".repeat(700), true],
    ["4,000 characters of Hebrew prose with Latin words", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd word ".repeat(250), false],
    ["4,000 characters of one Latin word", "x".repeat(4000), false],
  ])("sends a block of %s to the cheaper road: %s", (_, text, plain) => {
    const drawing = drawingOf(scanBlocks(`${text}\n\nNext paragraph.\n`));
    expect(drawing.plain).toBe(false);
    if (!drawing.plain) expect(drawing.groups[0].plain).toBe(plain);
  });
});
