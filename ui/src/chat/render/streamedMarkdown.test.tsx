import { render, waitFor } from "@testing-library/react";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MessageBubble, resetParsedMarkdown } from "./MessageBubble";

// The parser's worker, stood in for by the same pipeline answering a moment later.
const processor = unified().use(remarkParse).use(remarkGfm).use(remarkRehype, { allowDangerousHtml: true });
const parsedAway: string[] = [];

describe("a reply still arriving", () => {
  beforeEach(() => {
    parsedAway.length = 0;
    resetParsedMarkdown();
    vi.stubGlobal(
      "Worker",
      class {
        onerror = null;
        onmessage: ((event: { data: unknown }) => void) | null = null;
        postMessage({ id, text }: { id: number; text?: string }) {
          // The highlighter's requests (no text) are answered with nothing highlighted.
          if (text === undefined) {
            setTimeout(() => this.onmessage?.({ data: { id, tree: null } }), 0);
            return;
          }
          parsedAway.push(text);
          const tree = processor.runSync(processor.parse(text));
          setTimeout(() => this.onmessage?.({ data: { id, tree: structuredClone(tree) } }), 0);
        }
        terminate() {}
      },
    );
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["emphasis, a list and code", "Some **bold** and `code`.\n\n- one\n- two\n\n```js\nx = 1;\n```\n"],
    ["raw HTML, shown as text", 'A <b onclick="x()">tag</b> and <script>alert(1)</script>\n'],
    ["addresses, filtered", "[ok](https://example.org) [bad](javascript:alert(1)) ![img](http://example.org/a.png)\n"],
    ["a table", "| a | b |\n|---|---|\n| 1 | 2 |\n"],
  ])("draws %s as the page's own parser does, parsed off the main thread", async (_, text) => {
    const here = render(<MessageBubble role="assistant" content={text} />).container;
    resetParsedMarkdown();
    const away = render(<MessageBubble role="assistant" content={text} streaming />).container;
    // At once its text as it is, then the parsed elements.
    expect(away.textContent).toContain(text.slice(0, 4));
    const shown = () => away.querySelector('[data-role="assistant"]')!.innerHTML;
    await waitFor(() => expect(shown()).toBe(here.querySelector('[data-role="assistant"]')!.innerHTML));
    expect(parsedAway).toEqual([text]);
  });

  it("keeps the elements of a growing part's shorter text until its longer text is parsed", async () => {
    const { container, rerender } = render(<MessageBubble role="assistant" content="Hello **there**" streaming />);
    await waitFor(() => expect(container.querySelector("strong")?.textContent).toBe("there"));
    rerender(<MessageBubble role="assistant" content="Hello **there**, and *more*" streaming />);
    expect(container.querySelector("strong")?.textContent).toBe("there");
    await waitFor(() => expect(container.querySelector("em")?.textContent).toBe("more"));
    // The saved copy is drawn from what was parsed away.
    const parsed = parsedAway.length;
    const saved = render(<MessageBubble role="assistant" content="Hello **there**, and *more*" />).container;
    expect(saved.querySelector("em")?.textContent).toBe("more");
    expect(parsedAway).toHaveLength(parsed);
  });
});
