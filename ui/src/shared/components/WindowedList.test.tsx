import { act, render, screen } from "@testing-library/react";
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
