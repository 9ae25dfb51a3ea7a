import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PLAIN_PART_CHARS } from "./markdownBlocks";
import { estimatedLines, PlainText, WINDOWED_PARTS } from "./PlainText";
import { runCuts } from "./renderRules";

// 30 parts of exactly PLAIN_PART_CHARS characters, each starting with its number.
const PARTS = WINDOWED_PARTS + 6;
const partText = (index: number) => `Part ${String(index).padStart(2, "0")} `.padEnd(PLAIN_PART_CHARS - 1, "x") + "\n";
const text = Array.from({ length: PARTS }, (_, index) => partText(index)).join("");

/** Stands in for the browser's intersection observer: `show` says which parts are near the view. */
let observed: { callback: IntersectionObserverCallback; targets: Set<Element> } | null = null;
function show(indices: number[]) {
  const entries = [...observed!.targets].map((target) => ({
    target,
    isIntersecting: indices.includes(Number((target as HTMLElement).dataset.index)),
  }));
  act(() => observed!.callback(entries as unknown as IntersectionObserverEntry[], {} as IntersectionObserver));
}

function copy(from: [Node, number], to: [Node, number]): string {
  const selection = document.getSelection()!;
  const range = document.createRange();
  range.setStart(...from);
  range.setEnd(...to);
  selection.removeAllRanges();
  selection.addRange(range);
  let copied: string | null = null;
  const event = Object.assign(new Event("copy", { bubbles: true, cancelable: true }), {
    clipboardData: { setData: (_: string, value: string) => (copied = value) },
  });
  document.body.dispatchEvent(event);
  return copied ?? selection.toString();
}

const part = (container: HTMLElement, index: number) => container.querySelector<HTMLElement>(`[data-index="${index}"]`)!;

describe("windowed plain text", () => {
  beforeEach(() => {
    observed = null;
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(callback: IntersectionObserverCallback) {
          observed = { callback, targets: new Set() };
        }
        observe(target: Element) {
          observed!.targets.add(target);
        }
        disconnect() {}
      },
    );
  });
  afterEach(() => vi.unstubAllGlobals());

  it("draws only the parts near the view, the end at once, and keeps the parts holding a selection drawn", () => {
    const { container } = render(<PlainText text={text} />);
    const drawn = () => [...container.querySelectorAll<HTMLElement>("[data-index]")].filter((p) => p.textContent !== "").map((p) => Number(p.dataset.index));
    expect(drawn()).toEqual([PARTS - 1]);
    show([10, 11]);
    expect(drawn()).toEqual([10, 11, PARTS - 1]);
    expect(part(container, 10).textContent).toBe(partText(10));

    // A selection starting in part 10 keeps it drawn when the view moves on.
    const selection = document.getSelection()!;
    selection.collapse(part(container, 10).firstChild!, 3);
    act(() => void document.dispatchEvent(new Event("selectionchange")));
    show([20]);
    expect(drawn()).toEqual([10, 20, PARTS - 1]);
    selection.removeAllRanges();
    act(() => void document.dispatchEvent(new Event("selectionchange")));
    expect(drawn()).toEqual([20, PARTS - 1]);
  });

  it("copies a selection across parts not drawn whole, with the page's text around it", () => {
    const { container } = render(
      <div>
        <p>Before</p>
        <PlainText text={text} />
        <p>After</p>
      </div>,
    );
    const before = container.querySelector("p")!.firstChild!;
    const after = container.querySelectorAll("p")[1].firstChild!;
    const last = part(container, PARTS - 1).firstChild!;
    const lastStart = (PARTS - 1) * PLAIN_PART_CHARS;
    // From the page's text into the last part: everything before it, drawn or not.
    expect(copy([before, 2], [last, 7])).toBe(`fore\n${text.slice(0, lastStart + 7)}`);
    // From the last part out into the page.
    expect(copy([last, 5], [after, 3])).toBe(`${text.slice(lastStart + 5)}\nAft`);
    // Within one drawn part.
    expect(copy([last, 1], [last, 4])).toBe(text.slice(lastStart + 1, lastStart + 4));
    // From past a break opportunity in a long run (the part's third text) out into the page.
    const later = part(container, PARTS - 1).childNodes[2];
    expect(later.previousSibling?.nodeName).toBe("WBR");
    expect(copy([later, 2], [after, 3])).toBe(`${text.slice(lastStart + runCuts(partText(PARTS - 1))[0] + 2)}\nAft`);
  });

  it("keeps the reader's place when a part above the view is drawn or given back at another height", () => {
    // Layout as the browser would give it: a drawn part is 300 px tall, a part not drawn its box's height.
    const heightOf = (element: HTMLElement) =>
      element.dataset.index === undefined
        ? 0
        : element.textContent !== ""
          ? 300
          : element.style.height.endsWith("em")
            ? parseFloat(element.style.height) * 13
            : parseFloat(element.style.height);
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      return heightOf(this);
    });
    let scroller: HTMLElement | null = null;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      let top = -(scroller?.scrollTop ?? 0);
      for (let node = this.previousElementSibling; node; node = node.previousElementSibling) top += heightOf(node as HTMLElement);
      if (this === scroller) top = 0;
      return { top, bottom: top + heightOf(this) } as DOMRect;
    });
    const { container } = render(
      <div style={{ overflowY: "auto" }}>
        <PlainText text={text} />
      </div>,
    );
    const view = container.firstChild as HTMLElement;
    scroller = view;
    const box = heightOf(part(container, 5));
    expect(box).toBeGreaterThan(300);
    view.scrollTop = 10 * box;
    // Parts 9 (above the view) and 10 to 12 come near: 9 is drawn at 300 px, and the view moves with it.
    show([9, 10, 11, 12]);
    expect(view.scrollTop).toBe(10 * box + (300 - box));
    // Parts below the view change nothing.
    const now = view.scrollTop;
    show([9, 10, 11, 12, 13, 14]);
    expect(view.scrollTop).toBe(now);
    // Given back, part 9 keeps its drawn height: nothing moves.
    show([10, 11, 12]);
    expect(view.scrollTop).toBe(now);
    expect(part(container, 9).style.height).toBe("300px");
  });

  it("estimates a part's lines by its line feeds and its long lines", () => {
    expect([estimatedLines(""), estimatedLines("a"), estimatedLines("a\nb"), estimatedLines("x".repeat(250)), estimatedLines(`${"x".repeat(100)}\n\n`)]).toEqual([1, 1, 2, 3, 3]);
  });
});
