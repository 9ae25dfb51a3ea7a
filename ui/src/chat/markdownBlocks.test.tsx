import { render } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { describe, expect, it, vi } from "vitest";
import { MessageBubble } from "./MessageBubble";
import { drawingOf, GROUP_CHARS, lineNesting, MAX_NESTING, plainParts, plainPartsAfter, scanBlocks, scanBlocksAfter, type BlockScan } from "./markdownBlocks";

const parsed = vi.hoisted(() => ({ texts: [] as string[] }));
vi.mock("react-markdown", async (original) => {
  const actual = await original<typeof import("react-markdown")>();
  const Counting = (props: Parameters<typeof actual.default>[0]) => {
    parsed.texts.push(String(props.children));
    return actual.default(props);
  };
  return { ...actual, default: Counting };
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

const hostile: [string, () => string][] = [
  ["20,000 nested quotes", () => `${">".repeat(20000)} deep`],
  ["a 1,000-level nested list (1 MB)", () => nestedList(1000)],
  ["50,000 code fences (900 KB)", () => "```js\nx = 1;\n```\n\n".repeat(50000).trimEnd()],
  ["one 5 MB line", () => "abcdefghij".repeat(500000)],
  ["emphasis and link marks that pair up at the square of their number", () => `${"*a_".repeat(20000)}\n${"[a](".repeat(10000)}`],
  ["a list nested one level too deep, after ordinary text", () => `Intro **bold**\n\n${nestedList(MAX_NESTING + 1)}\n\nOutro`],
];

describe("hostile replies", () => {
  it.each(hostile)("draws %s whole, within the bounds", (_, make) => {
    const text = make();
    const { container } = render(<MessageBubble role="assistant" content={text} />);
    // Every character is there, in order; the Markdown structure stays shallow and small.
    expect(container.textContent!.replace(/\s+/g, "")).toBe(text.replace(/\s+/g, "").replace(/\*\*bold\*\*/g, "bold"));
    let depth = 0;
    for (let node = container.querySelector("blockquote, li"); node; node = node.querySelector("blockquote, li")) depth++;
    expect(depth).toBeLessThanOrEqual(MAX_NESTING);
    expect(container.querySelectorAll("*").length).toBeLessThan(1000);
  });

  it("shows a 5 MB message of the user whole, in parts", () => {
    const text = "abcdefghij".repeat(500000);
    const { container } = render(<MessageBubble role="user" content={text} />);
    expect(container.textContent).toBe(text);
    expect(container.querySelectorAll("[data-role=user] div div").length).toBeGreaterThan(1);
  });

  it("draws a list exactly at the depth limit as Markdown", () => {
    const { container } = render(<MessageBubble role="assistant" content={nestedList(MAX_NESTING)} />);
    expect(container.querySelectorAll("li")).toHaveLength(MAX_NESTING);
  });

  it("streams a long reply parsing each complete group once", () => {
    const paragraph = (i: number) => `Paragraph ${i} with *some* words in it, and \`code\`.\n\n`;
    const text = Array.from({ length: 600 }, (_, i) => paragraph(i)).join("");
    expect(text.length).toBeGreaterThan(6 * GROUP_CHARS);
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
  });
});
