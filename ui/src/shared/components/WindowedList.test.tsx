import { act, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { WindowedList } from "./WindowedList";

const ROW = 30;
const items = Array.from({ length: 1000 }, (_, i) => `item ${i}`);

let scrollerHeight = 300;

function Scrolled({ columns = 1 }: { columns?: number }) {
  return (
    <div data-testid="scroller" style={{ overflowY: "auto" }}>
      <WindowedList items={items} itemKey={(item) => item} estimateSize={ROW} columns={columns} renderItem={(item) => <span>{item}</span>} />
    </div>
  );
}

const drawn = () => screen.queryAllByText(/^item \d+$/).map((element) => element.textContent);

describe("WindowedList", () => {
  // jsdom lays nothing out: the scroller reports a height, every drawn row the same height, and what is in the
  // scroller moves up by its scroll.
  const restore: (() => void)[] = [];
  const stub = (name: "offsetHeight" | "clientHeight", get: (element: HTMLElement) => number) => {
    Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: function (this: HTMLElement) { return get(this); } });
    // Both are Element's own; taking HTMLElement's away shows them again.
    restore.push(() => delete (HTMLElement.prototype as Partial<HTMLElement>)[name]);
  };
  beforeEach(() => {
    scrollerHeight = 300;
    stub("offsetHeight", () => ROW);
    stub("clientHeight", (element) => (element.dataset.testid === "scroller" ? scrollerHeight : 0));
    HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
      const scroller = this.parentElement?.closest<HTMLElement>('[data-testid="scroller"]');
      const top = scroller ? -scroller.scrollTop : 0;
      return { x: 0, y: top, top, left: 0, right: 0, bottom: top, width: 0, height: 0, toJSON: () => ({}) };
    };
    restore.push(() => delete (HTMLElement.prototype as Partial<HTMLElement>).getBoundingClientRect);
  });
  afterEach(() => restore.splice(0).forEach((undo) => undo()));

  it("draws only the rows near the view, follows the scroll and keeps the list's whole height", async () => {
    render(<Scrolled />);
    const scroller = screen.getByTestId("scroller");
    expect(drawn()).toContain("item 0");
    expect(drawn().length).toBeLessThan(30);
    expect(drawn()).not.toContain("item 500");
    expect((scroller.firstElementChild as HTMLElement).style.height).toBe(`${items.length * ROW}px`);

    await act(async () => {
      Object.defineProperty(scroller, "scrollTop", { configurable: true, value: 500 * ROW });
      scroller.dispatchEvent(new Event("scroll"));
    });
    expect(drawn()).toContain("item 500");
    expect(drawn()).not.toContain("item 0");
    expect(drawn().length).toBeLessThan(30);
  });

  it("draws the rows where the scroller is before its scroll event has come", () => {
    // A busy web view reports a move a frame late or later; a render in between (new items) must not leave
    // the view without rows.
    const list = (all: string[]) => (
      <div data-testid="scroller" style={{ overflowY: "auto" }}>
        <WindowedList items={all} itemKey={(item) => item} estimateSize={ROW} renderItem={(item) => <span>{item}</span>} />
      </div>
    );
    const { rerender } = render(list(items));
    Object.defineProperty(screen.getByTestId("scroller"), "scrollTop", { configurable: true, value: 700 * ROW });
    rerender(list([...items, "item 1000"]));
    expect(drawn()).toEqual(expect.arrayContaining(Array.from({ length: 10 }, (_, i) => `item ${700 + i}`)));
  });

  it("puts `columns` items in each row", () => {
    render(<Scrolled columns={2} />);
    expect(screen.getByText("item 1").parentElement).toBe(screen.getByText("item 0").parentElement);
    expect(screen.getByText("item 2").parentElement).not.toBe(screen.getByText("item 0").parentElement);
    expect((screen.getByTestId("scroller").firstElementChild as HTMLElement).style.height).toBe(`${(items.length / 2) * ROW}px`);
  });

  it("with reuseRows, keeps the drawn elements for a new order and measures them for their new items", () => {
    // Rows holding "tall" are three rows high.
    stub("offsetHeight", (element) => (element.textContent?.includes("tall") ? 3 * ROW : ROW));
    const list = (order: string[]) => (
      <div data-testid="scroller" style={{ overflowY: "auto" }}>
        <WindowedList items={order} itemKey={(item) => item} estimateSize={ROW} columns={2} reuseRows renderItem={(item) => <span>{item}</span>} />
      </div>
    );
    const first = ["a", "b", "c", "tall", ...Array.from({ length: 16 }, (_, i) => `x${i}`)];
    const { rerender } = render(list(first));
    const height = () => (screen.getByTestId("scroller").firstElementChild as HTMLElement).style.height;
    expect(height()).toBe(`${9 * ROW + 3 * ROW}px`);
    const place = screen.getByText("a").parentElement;

    // "tall" moves to the first row beside a neighbour it never had: that row was not measured before.
    rerender(list(["tall", "x0", "a", "b", "c", ...first.slice(5)]));
    expect(screen.getByText("tall").parentElement).toBe(place);
    expect(height()).toBe(`${9 * ROW + 3 * ROW}px`);
    expect((screen.getByText("a").parentElement as HTMLElement).style.transform).toBe(`translateY(${3 * ROW}px)`);
  });

  it("draws every row while the scroller has no height", () => {
    scrollerHeight = 0;
    render(<Scrolled />);
    expect(drawn()).toHaveLength(items.length);
  });
});

describe("WindowedList keeps the reader's place", () => {
  // A small layout for jsdom: the scroller's view starts at 0 and is 300 pixels high and, as in the web view,
  // scrolls by whole pixels; a row stands where its transform puts it, its lines one under another, each
  // `line` high (LINE unless a test says), or side by side in a grid row.
  const LINE = 10;
  const VIEW = 300;
  let line = LINE;
  const saved: [string, PropertyDescriptor | undefined][] = [];
  const define = (name: string, descriptor: PropertyDescriptor) => {
    saved.push([name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name)]);
    Object.defineProperty(HTMLElement.prototype, name, { configurable: true, ...descriptor });
  };
  const isScroller = (element: Element) => (element as HTMLElement).dataset?.testid === "scroller";
  const isRow = (element: Element) => (element as HTMLElement).dataset?.index !== undefined;
  const isGrid = (element: Element) => (element as HTMLElement).style.display === "grid";
  const scrollTops = new WeakMap<Element, number>();
  const heightOf = (element: Element): number => {
    if (isRow(element)) return isGrid(element) ? 3 * LINE : element.childElementCount * line;
    return line;
  };
  const topOf = (element: Element): number => {
    if (isScroller(element)) return 0;
    const parent = element.parentElement as HTMLElement;
    if (isRow(element)) {
      const shift = Number(/translateY\((-?[\d.]+)px\)/.exec((element as HTMLElement).style.transform)?.[1] ?? 0);
      return topOf(parent) + shift;
    }
    if (isScroller(parent)) return -(scrollTops.get(parent) ?? 0);
    const before = isGrid(parent) ? 0 : Array.from(parent.children).indexOf(element);
    return topOf(parent) + before * line;
  };

  beforeEach(() => {
    define("offsetHeight", { get: function (this: HTMLElement) { return heightOf(this); } });
    define("clientHeight", { get: function (this: HTMLElement) { return isScroller(this) ? VIEW : 0; } });
    define("scrollHeight", {
      get: function (this: HTMLElement) {
        return isScroller(this) ? heightOf(this) + Number.parseFloat((this.firstElementChild as HTMLElement).style.height || "0") : 0;
      },
    });
    define("scrollTop", {
      get: function (this: HTMLElement) { return scrollTops.get(this) ?? 0; },
      // As in the web view, a scroll is reported by an event after it happened.
      set: function (this: HTMLElement, value: number) {
        scrollTops.set(this, Math.max(0, Math.round(value)));
        queueMicrotask(() => this.dispatchEvent(new Event("scroll")));
      },
    });
    define("getBoundingClientRect", {
      value: function (this: HTMLElement) {
        const top = topOf(this);
        const height = heightOf(this);
        return { x: 0, y: top, top, left: 0, right: 0, bottom: top + height, width: 0, height, toJSON: () => ({}) };
      },
    });
  });
  afterEach(() => {
    line = LINE;
    for (const [name, descriptor] of saved.splice(0).reverse()) {
      if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor);
      else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
    }
  });

  const scrollTo = async (top: number) => {
    const scroller = screen.getByTestId("scroller");
    await act(async () => {
      scroller.scrollTop = top;
      scroller.dispatchEvent(new Event("scroll"));
    });
  };
  const redraw = async (rerender: (ui: ReactElement) => void, ui: ReactElement) => {
    await act(async () => rerender(ui));
  };
  const topInView = (text: string) => screen.getByText(text).getBoundingClientRect().top;

  interface Chunk {
    id: string;
    lines: string[];
  }
  const chunk = (id: number, from = 0): Chunk => ({ id: `c${id}`, lines: [0, 1, 2, 3].slice(from).map((line) => `c${id} line ${line}`) });
  const log = (chunks: Chunk[], overscan?: number) => (
    <div data-testid="scroller" style={{ overflowY: "auto" }}>
      <WindowedList
        items={chunks}
        overscan={overscan}
        itemKey={(c) => c.id}
        estimateSize={(row) => chunks[row].lines.length * line}
        renderItem={(c) => c.lines.map((line) => <div key={line}>{line}</div>)}
      />
    </div>
  );

  it("holds the line read at the top while lines are dropped before it, until it is dropped itself", async () => {
    const all = Array.from({ length: 200 }, (_, i) => chunk(i));
    const { rerender } = render(log(all.slice(0, 100)));
    // Line 2 of chunk 50 a little below the view's top.
    await scrollTo(50 * 4 * LINE + 2 * LINE - 3);
    expect(topInView("c50 line 2")).toBe(3);

    // Ten chunks go at the front and ten come at the end, then the first one left loses two lines.
    await redraw(rerender, log(all.slice(10, 110)));
    expect(topInView("c50 line 2")).toBe(3);
    await redraw(rerender, log([chunk(10, 2), ...all.slice(11, 110)]));
    expect(topInView("c50 line 2")).toBe(3);

    // Read inside the first chunk, which loses its first lines: the line read stays.
    await scrollTo(2 * LINE);
    await scrollTo(screen.getByTestId("scroller").scrollTop + topInView("c11 line 1"));
    expect(topInView("c11 line 1")).toBe(0);
    await redraw(rerender, log([chunk(11, 1), ...all.slice(12, 110)]));
    expect(topInView("c11 line 1")).toBe(0);

    // The line read is dropped: the view stays where it is.
    const scroller = screen.getByTestId("scroller");
    const before = scroller.scrollTop;
    await redraw(rerender, log(all.slice(40, 140)));
    expect(scroller.scrollTop).toBe(before);
  });

  // Lines a pixel and a half high, as the console's: each line that goes moves the view's content by a part of
  // a pixel the scroller cannot follow. Lines go one at a time, or three whole chunks at once with one row
  // drawn beyond the view (as the console's): then the row read is not among those drawn for the old place,
  // and is drawn anew once the change is drawn.
  it.each([
    { going: "single lines", overscan: undefined, drop: (chunks: Chunk[]) => {
      const [first, ...rest] = chunks;
      return first.lines.length > 1 ? [{ id: first.id, lines: first.lines.slice(1) }, ...rest] : rest;
    } },
    { going: "three chunks at once", overscan: 1, drop: (chunks: Chunk[]) => chunks.slice(3) },
  ])("holds the line read within a pixel however many times $going go before it", async ({ overscan, drop }) => {
    line = 19.5;
    // Chunks of three lines, so that rows start at half pixels as well.
    let chunks = Array.from({ length: 200 }, (_, i) => chunk(i, 1));
    const { rerender } = render(log(chunks, overscan));
    await scrollTo(Math.round(150 * 3 * line + line - 3));
    const read = topInView("c150 line 2");
    // The first rows left are ones never drawn, whose heights are estimated by their lines.
    chunks = chunks.slice(20);
    await redraw(rerender, log(chunks, overscan));
    expect(topInView("c150 line 2")).toBe(read);
    for (let step = 1; step <= 40; step++) {
      chunks = drop(chunks);
      await redraw(rerender, log(chunks, overscan));
      expect(Math.abs(topInView("c150 line 2") - read), `after ${step} changes`).toBeLessThanOrEqual(0.5);
    }
  });

  it("at the very top shows what comes in above", async () => {
    const all = Array.from({ length: 100 }, (_, i) => chunk(i));
    const { rerender } = render(log(all.slice(1)));
    await redraw(rerender, log(all));
    expect(topInView("c0 line 0")).toBe(0);
  });

  it("scrolls the least that shows the revealed item when it moves or comes", async () => {
    const names = Array.from({ length: 100 }, (_, i) => `chat ${i}`);
    const list = (order: string[], active: string) => (
      <div data-testid="scroller" style={{ overflowY: "auto" }}>
        <WindowedList items={order} itemKey={(n) => n} estimateSize={LINE} revealKey={active} renderItem={(n) => <div>{n}</div>} />
      </div>
    );
    const scroller = () => screen.getByTestId("scroller");
    const { rerender } = render(list(names, "chat 50"));
    // Shown first below the view: scrolled up to the view's bottom edge. Scrolled away by the user, with
    // the list drawn again: it stays away.
    expect(scroller().scrollTop).toBe(51 * LINE - VIEW);
    await scrollTo(600);
    await redraw(rerender, list(names.slice(), "chat 50"));
    expect(scroller().scrollTop).toBe(600);

    // It moves to the top: back to the top.
    await redraw(rerender, list(["chat 50", ...names.filter((n) => n !== "chat 50")], "chat 50"));
    expect(scroller().scrollTop).toBe(0);
    // A new one comes at the top while the view is far below.
    await scrollTo(600);
    await redraw(rerender, list(["new", "chat 50", ...names.filter((n) => n !== "chat 50")], "new"));
    expect(scroller().scrollTop).toBe(0);
    // One below the view is scrolled up to the view's bottom edge.
    await redraw(rerender, list(names, "chat 80"));
    expect(scroller().scrollTop).toBe(81 * LINE - VIEW);
  });

  it("keeps the first item in view when the columns change, both ways", async () => {
    const models = Array.from({ length: 200 }, (_, i) => `model ${i}`);
    const grid = (columns: number) => (
      <div data-testid="scroller" style={{ overflowY: "auto" }}>
        <WindowedList items={models} itemKey={(m) => m} estimateSize={columns === 1 ? LINE : 3 * LINE} columns={columns} renderItem={(m) => <span>{m}</span>} />
      </div>
    );
    const { rerender } = render(grid(2));
    // Row 37 (models 74 and 75) at the top.
    await scrollTo(37 * 3 * LINE);
    expect(topInView("model 74")).toBe(0);
    await redraw(rerender, grid(1));
    expect(topInView("model 74")).toBe(0);
    await scrollTo(screen.getByTestId("scroller").scrollTop + 5 * LINE);
    expect(topInView("model 79")).toBe(0);
    await redraw(rerender, grid(2));
    // Model 79 shares its row with model 78, which now starts the view.
    expect(topInView("model 78")).toBe(0);
    expect(topInView("model 79")).toBe(0);
  });
});
