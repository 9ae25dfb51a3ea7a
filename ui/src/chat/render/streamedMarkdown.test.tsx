import { render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { refuseMarkdownWorker } from "../../test/workers";
import { parseMarkdown } from "./markdownPipeline";
import { PARSE_TIME_MS, resetMarkdownParser, SPLIT_UNITS, stepsOf } from "./markdownParser";
import { MessageBubble, resetParsedMarkdown } from "./MessageBubble";

// The parser's worker, stood in for by the same pipeline answering a moment later.
const parsedAway: string[] = [];
const workers: AnsweringWorker[] = [];

class AnsweringWorker {
  /** Requests kept unanswered (parses that take too long). */
  static silent = false;
  onerror: ((event: { message: string }) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  terminated = false;
  constructor() {
    workers.push(this);
  }
  postMessage({ id, text }: { id: number; text?: string }) {
    // The highlighter's requests (no text) are answered with nothing highlighted.
    if (text === undefined) {
      setTimeout(() => this.onmessage?.({ data: { id, tree: null } }), 0);
      return;
    }
    parsedAway.push(text);
    if (AnsweringWorker.silent) return;
    const tree = parseMarkdown(text);
    setTimeout(() => this.onmessage?.({ data: { id, tree: structuredClone(tree) } }), 0);
  }
  terminate() {
    this.terminated = true;
  }
}

/** The message's HTML drawn with Markdown parsed in the page (no worker can be made). */
function drawnInPage(text: string): string {
  vi.stubGlobal(
    "Worker",
    class extends AnsweringWorker {
      constructor(url: string | URL) {
        refuseMarkdownWorker(url);
        super();
      }
    },
  );
  vi.spyOn(console, "error").mockImplementation(() => {});
  resetMarkdownParser();
  const html = render(<MessageBubble role="assistant" content={text} />).container.querySelector('[data-role="assistant"]')!.innerHTML;
  vi.stubGlobal("Worker", AnsweringWorker);
  resetMarkdownParser();
  resetParsedMarkdown();
  return html;
}

describe("Markdown parsed off the main thread", () => {
  beforeEach(() => {
    parsedAway.length = 0;
    workers.length = 0;
    AnsweringWorker.silent = false;
    resetParsedMarkdown();
    resetMarkdownParser();
    vi.stubGlobal("Worker", AnsweringWorker);
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["emphasis, a list and code", "Some **bold** and `code`.\n\n- one\n- two\n\n```js\nx = 1;\n```\n"],
    ["raw HTML, shown as text", 'A <b onclick="x()">tag</b> and <script>alert(1)</script>\n'],
    ["addresses, filtered", "[ok](https://example.org) [bad](javascript:alert(1)) ![img](http://example.org/a.png)\n"],
    ["a table", "| a | b |\n|---|---|\n| 1 | 2 |\n"],
  ])("draws %s as the page's own parse does, stored or streamed", async (_, text) => {
    const here = drawnInPage(text);
    for (const streaming of [false, true]) {
      resetParsedMarkdown();
      parsedAway.length = 0;
      const away = render(<MessageBubble role="assistant" content={text} streaming={streaming} />).container;
      // At once its text as it is, then the parsed elements.
      expect(away.textContent).toContain(text.slice(0, 4));
      const shown = () => away.querySelector('[data-role="assistant"]')!.innerHTML;
      await waitFor(() => expect(shown()).toBe(here));
      expect(parsedAway).toEqual([text]);
    }
  });

  it("keeps the elements of a growing part's shorter text, its new text shown as text until parsed", async () => {
    const { container, rerender } = render(<MessageBubble role="assistant" content="Hello **there**" streaming />);
    await waitFor(() => expect(container.querySelector("strong")?.textContent).toBe("there"));
    rerender(<MessageBubble role="assistant" content="Hello **there**, and *more*" streaming />);
    expect(container.querySelector("strong")?.textContent).toBe("there");
    expect(container.querySelector("[data-unparsed]")?.textContent).toBe(", and *more*");
    await waitFor(() => expect(container.querySelector("em")?.textContent).toBe("more"));
    expect(container.querySelector("[data-unparsed]")).toBeNull();
    // The saved copy is drawn from what was parsed away.
    const parsed = parsedAway.length;
    const saved = render(<MessageBubble role="assistant" content="Hello **there**, and *more*" />).container;
    await waitFor(() => expect(saved.querySelector("em")?.textContent).toBe("more"));
    expect(parsedAway).toHaveLength(parsed);
  });

  it("shows as text a reply the parser takes too long over, and does not ask again as it grows", async () => {
    const slow = "a\n===\n".repeat(2200);
    AnsweringWorker.silent = true;
    const { container, rerender } = render(<MessageBubble role="assistant" content={slow} streaming />);
    await waitFor(() => expect(parsedAway).toEqual([slow]));
    expect(container.textContent).toContain("a\n===\na");
    // Past the time limit: the worker is ended and the text stays as it is.
    await waitFor(() => expect(container.querySelector("[data-plain]")?.textContent).toBe(slow.trimEnd()), { timeout: PARSE_TIME_MS * 15 });
    expect(workers[0].terminated).toBe(true);
    expect(container.querySelector("h1, [data-unparsed]")).toBeNull();
    rerender(<MessageBubble role="assistant" content={`${slow}a\n===\n`} streaming />);
    expect(container.querySelector("[data-plain]")?.textContent).toBe(`${slow}a\n===`);
    // The next text is parsed by a fresh worker; the grown slow text was never asked for.
    AnsweringWorker.silent = false;
    rerender(<MessageBubble role="assistant" content="Now *this*" streaming />);
    await waitFor(() => expect(container.querySelector("em")?.textContent).toBe("this"));
    expect(workers).toHaveLength(2);
    expect(parsedAway).toEqual([slow, "Now *this*"]);
  });

  it("says on the console when the worker dies loading, and parses in the page", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = render(<MessageBubble role="assistant" content="Some *text*" />);
    workers[0].onerror?.({ message: "ReferenceError: Can't find variable: document" });
    await waitFor(() => expect(container.querySelector("em")?.textContent).toBe("text"));
    expect(errors).toHaveBeenCalledWith(
      "The Markdown parser: no worker (ReferenceError: Can't find variable: document); Markdown is parsed in the page.",
    );
  });

  // The shapes whose parse is slow, a fifth of the size that takes the parser seconds (it is the shape that counts).
  it.each([
    ["setext headings", "a\n===\n".repeat(440)],
    ["lazy quote continuation lines", "> a\nb\n".repeat(440)],
    ["nested lists of alternating markers", "- a\n  * b\n    + c\n".repeat(140)],
    ["setext headings in quotes", "> a\n> ===\n".repeat(260)],
    ["setext headings in list items", "- a\n  ===\n".repeat(260)],
    ["tables of many pipes", `${"a|".repeat(20)}\n${"-|".repeat(20)}\n${`${"|".repeat(20)}\n`.repeat(10)}\n`.repeat(11)],
  ])("cuts %s into steps no larger than a part of a frame", (_, text) => {
    const steps = stepsOf(parseMarkdown(text));
    // Text is drawn whole: a step holds more only by the text of one element.
    for (const step of steps) expect(step.units).toBeLessThanOrEqual(SPLIT_UNITS + 12 * text.length);
    expect(steps.filter((step) => step.units > SPLIT_UNITS).length).toBeLessThanOrEqual(1);
    // Each step ends at or after the one before, the last one at the text's end.
    steps.forEach((step, index) => expect(step.end).toBeGreaterThanOrEqual(index > 0 ? steps[index - 1].end : 0));
    expect(text.slice(steps.at(-1)!.end).trim()).toBe("");
  });

  /** The reply drawn on every road: parsed in the page, and parsed away stored and streamed. */
  async function everyRoad(text: string): Promise<HTMLElement[]> {
    const drawn = [drawnInPage(text)];
    for (const streaming of [false, true]) {
      resetParsedMarkdown();
      const away = render(<MessageBubble role="assistant" content={text} streaming={streaming} />).container;
      await waitFor(() => expect(parsedAway).toContain(text));
      await waitFor(() => expect(away.querySelector("p")?.textContent).toContain("Look:"));
      drawn.push(away.querySelector<HTMLElement>('[data-role="assistant"]')!.innerHTML as never);
    }
    return drawn.map((html) => {
      const box = document.createElement("div");
      box.innerHTML = html as unknown as string;
      return box;
    });
  }

  it.each([
    // An image's address, what the image becomes: loaded, a link to the address, or its alternative text alone
    ["data:image/svg+xml,%3Csvg%20xmlns%3D%22http%3A%2F%2Fwww.w3.org%2F2000%2Fsvg%22%3E%3Cuse%20href%3D%22%23a%22%2F%3E%3C%2Fsvg%3E", "text"],
    ["data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAJLgAACS4AQAAAAA=", "text"],
    ["DATA:image/gif;base64,R0lGODlhAQABAAAAACw=", "text"],
    ["javascript:alert(1)", "text"],
    ["file:///etc/hosts", "text"],
    ["assets/chart.png", "image"],
    ["http://127.0.0.1:9/a.png", "link"],
    ["https://example.org/a.png", "link"],
    ["mailto:me@example.org", "link"],
  ])("%s: %s, inline or by reference, on every road", async (address, becomes) => {
    for (const text of [`Look: ![the chart](${address}) here\n`, `Look: ![the chart][c] here\n\n[c]: ${address}\n`]) {
      for (const drawn of await everyRoad(text)) {
        const image = drawn.querySelector("img");
        expect(becomes === "image" ? image?.getAttribute("alt") : drawn.textContent).toContain("the chart");
        expect(image?.getAttribute("src") ?? null).toBe(becomes === "image" ? address : null);
        expect(drawn.querySelector("a")?.getAttribute("href") ?? null).toBe(becomes === "link" ? address : null);
        const attributes = [...drawn.querySelectorAll("*")].flatMap((element) => [...element.attributes].map((attribute) => attribute.value));
        if (becomes === "text") expect(attributes.filter((value) => value.toLowerCase().includes(address.slice(0, 10).toLowerCase()))).toEqual([]);
      }
    }
  });

  it("shows an image tag of raw HTML as its text on every road", async () => {
    const tag = '<img src="data:image/png;base64,iVBORw0KGgo=" alt="x">';
    for (const drawn of await everyRoad(`Look: ${tag}\n\n<p><img src="data:image/svg+xml,%3Csvg%2F%3E"></p>\n`)) {
      expect(drawn.querySelector("img")).toBeNull();
      expect(drawn.textContent).toContain(tag);
    }
  });
});
