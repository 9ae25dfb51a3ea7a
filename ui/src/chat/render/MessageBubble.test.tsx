import { render, screen, waitFor } from "@testing-library/react";
import { common, createLowlight } from "lowlight";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HIGHLIGHT_TIME_MS, requestHighlight, resetHighlighter, type HighlightNode } from "./highlighter";
import { refuseMarkdownWorker } from "../../test/workers";
import { resetMarkdownParser } from "./markdownParser";
import { MARKDOWN_MAX_CHARS } from "./markdownBlocks";
import { MessageBubble } from "./MessageBubble";
import { RUN_MAX_CHARS } from "./renderRules";

const lowlight = createLowlight(common);

/** Stands in for the highlighting worker: answers each request a moment later, from the page. */
class InPageWorker {
  constructor(url: string | URL) {
    refuseMarkdownWorker(url);
  }
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  postMessage({ id, language, code }: { id: number; language: string; code: string }) {
    setTimeout(() => this.onmessage?.({ data: { id, tree: lowlight.highlight(language, code, { prefix: "hljs-" }) } }));
  }
  terminate() {}
}

beforeEach(() => {
  resetHighlighter();
  resetMarkdownParser();
  vi.stubGlobal("Worker", InPageWorker);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function assistant(content: string) {
  return render(<MessageBubble role="assistant" content={content} />).container;
}

describe("MessageBubble", () => {
  it("draws nothing for an empty reply and an empty bubble for an empty user message", () => {
    expect(assistant("").innerHTML).toBe("");
    const { container } = render(<MessageBubble role="user" content="" />);
    expect(container.querySelector('[data-role="user"]')).not.toBeNull();
  });

  it("shows a user message literally, Markdown and line breaks included", () => {
    render(<MessageBubble role="user" content={"**bold** # not a heading\nsecond line"} />);
    expect(screen.getByText(/\*\*bold\*\* # not a heading/).textContent).toBe("**bold** # not a heading\nsecond line");
  });

  it("renders the GFM extensions", () => {
    const root = assistant(
      [
        "| a | b |",
        "|---|---|",
        "| 1 | 2 |",
        "",
        "- [x] done",
        "- [ ] open",
        "",
        "~~gone~~ and www.example.com and a note[^1]",
        "",
        "[^1]: the note",
      ].join("\n"),
    );
    expect(root.querySelector("table th")?.textContent).toBe("a");
    expect(root.querySelector("table")?.parentElement?.className).toContain("overflow-x-auto");
    expect(root.querySelectorAll('input[type="checkbox"]')).toHaveLength(2);
    expect(root.querySelector("del")?.textContent).toBe("gone");
    expect(root.querySelector('a[href="http://www.example.com"]')).not.toBeNull();
    expect(root.querySelector("section.footnotes, section[data-footnotes]")?.textContent).toContain("the note");
  });

  it("shows raw HTML as text, tags included", () => {
    const root = assistant("Look: <b>bold</b> <img src=x onerror=alert(1)>");
    expect(root.querySelector("b")).toBeNull();
    expect(root.querySelector("img")).toBeNull();
    expect(root.textContent).toContain("<b>bold</b>");
    expect(root.textContent).toContain("<img src=x onerror=alert(1)>");
  });

  it("links only what the browser may open and never loads an outside image", () => {
    const root = assistant(
      [
        "[site](https://example.com) [script](javascript:alert(1)) [chat](irc://irc.example.net/x) [page](docs/a.md)",
        "",
        "![remote](http://127.0.0.1:9/track.png) ![inline](data:image/png;base64,iVBORw0KGgo=) ![bad](javascript:x)",
      ].join("\n"),
    );
    const site = screen.getByText("site");
    expect(site.closest("a")).toHaveAttribute("href", "https://example.com");
    expect(site.closest("a")).toHaveAttribute("target", "_blank");
    expect(site.closest("a")?.getAttribute("rel")).toContain("noopener");
    expect(screen.getByText("script").closest("a")).toBeNull();
    expect(screen.getByText("chat").closest("a")).toBeNull();
    expect(screen.getByText("page").closest("a")).toHaveAttribute("href", "docs/a.md");

    const images = [...root.querySelectorAll("img")];
    expect(images).toEqual([]);
    expect(screen.getByText("inline").closest("a")).toBeNull();
    expect(screen.getByText("remote").closest("a")).toHaveAttribute("href", "http://127.0.0.1:9/track.png");
    expect(screen.getByText("bad").closest("a")).toBeNull();
  });

  it("draws fenced blocks with a header and keeps inline code inline", async () => {
    const root = assistant(
      ["```python", "print('hi')", "```", "", "```", "line one", "line two", "```", "", "```", "single", "```", "", "and `x = 1` here"].join("\n"),
    );
    const headers = [...root.querySelectorAll(".group > div:first-child > span")].map((span) => span.textContent);
    expect(headers).toEqual(["python", "text"]);
    // Plain at once, highlighted when the highlighter answers.
    expect(root.querySelector("code.language-python")?.textContent).toBe("print('hi')");
    await waitFor(() => expect(root.querySelector("code.language-python .hljs-built_in")).not.toBeNull());
    expect(root.querySelector("code.language-python")?.textContent).toBe("print('hi')");
    expect(screen.getAllByRole("button", { name: "Copy" })).toHaveLength(2);
    const inline = [...root.querySelectorAll("code")].filter((code) => !code.closest(".group")).map((code) => code.textContent);
    expect(inline).toEqual(["single", "x = 1"]);
  });

  it.each([
    ["a paragraph", (run: string) => `Look: ${run} and on`],
    ["inline code", (run: string) => `Look: \`${run}\` and on`],
    ["a link's text", (run: string) => `Look: [${run}](https://example.org) and on`],
    // Its last part, drawn at once.
    ["a message too long for Markdown", (run: string) => `${"word ".repeat(MARKDOWN_MAX_CHARS / 5)}\nLook: ${run} and on`],
    ["a user's message", (run: string) => `Look: ${run} and on`, "user"],
  ])("lays out a long unbroken mixed-direction line of %s in pieces, its text whole", (_, shape, role = "assistant") => {
    const run = "a\u05d0".repeat(3000);
    const { container } = render(<MessageBubble role={role} content={shape(run)} />);
    const texts: string[] = [];
    const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) texts.push(walker.currentNode.nodeValue ?? "");
    expect(container.textContent).toContain(run);
    expect(Math.max(...texts.join("|").split(/[\s|]/).map((piece) => piece.length))).toBeLessThanOrEqual(RUN_MAX_CHARS);
    expect(container.querySelectorAll("wbr").length).toBeGreaterThanOrEqual(run.length / RUN_MAX_CHARS - 1);
  });

  it("keeps partial text and shows the failure under it", () => {
    render(<MessageBubble role="assistant" content="Half an ans" error="Error: connection reset" />);
    expect(screen.getByText("Half an ans")).toBeInTheDocument();
    expect(screen.getByText("Error: connection reset")).toBeInTheDocument();
  });
});

describe("the highlighter", () => {
  it("ends a worker that takes too long, leaves that code plain and hands what waits to a new worker", () => {
    vi.useFakeTimers();
    const workers: Silent[] = [];
    class Silent {
      posted: Array<{ id: number; code: string }> = [];
      terminated = false;
      onmessage: ((event: { data: unknown }) => void) | null = null;
      onerror: (() => void) | null = null;
      constructor(url: string | URL) {
        refuseMarkdownWorker(url);
        workers.push(this);
      }
      postMessage(data: { id: number; code: string }) {
        this.posted.push(data);
      }
      terminate() {
        this.terminated = true;
      }
    }
    vi.stubGlobal("Worker", Silent);
    const slow = vi.fn();
    const next = vi.fn();
    requestHighlight("ini", "i\n".repeat(300), slow);
    requestHighlight("c", "int x;", next);
    expect(workers).toHaveLength(1);
    expect(workers[0].posted).toHaveLength(1);
    vi.advanceTimersByTime(HIGHLIGHT_TIME_MS - 1);
    expect(slow).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(slow).toHaveBeenCalledWith(null);
    expect(workers[0].terminated).toBe(true);
    expect(workers).toHaveLength(2);
    const tree: HighlightNode = { type: "root", children: [{ type: "text", value: "int x;" }] };
    workers[1].onmessage?.({ data: { id: workers[1].posted[0].id, tree } });
    expect(next).toHaveBeenCalledWith(tree);
  });
});
