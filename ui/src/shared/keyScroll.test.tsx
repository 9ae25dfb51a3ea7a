import { fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { describe, expect, it } from "vitest";
import { useFocusTrap } from "./focus";
import { scrollStep, useKeyScroll } from "./keyScroll";

describe("scrollStep", () => {
  const box = { scrollTop: 500, scrollHeight: 1400, clientHeight: 400 };
  it.each([
    ["ArrowUp", false, 500, 460],
    ["ArrowDown", false, 500, 540],
    ["PageUp", false, 500, 150],
    ["PageDown", false, 500, 850],
    ["PageDown", false, 900, 1000],
    ["PageUp", false, 100, 0],
    [" ", false, 500, 850],
    [" ", true, 500, 150],
    ["Home", false, 500, 0],
    ["End", false, 500, 1000],
    ["ArrowDown", true, 500, null],
    ["Tab", false, 500, null],
    ["a", false, 500, null],
  ])("%j (shift %s) from %i goes to %j", (key, shift, from, to) => {
    expect(scrollStep(key, shift, { ...box, scrollTop: from })).toBe(to);
  });
});

/** Gives the element the sizes of a view with somewhere to scroll, as the web view would lay it out. */
function laidOut(element: HTMLElement, scrollHeight = 2000, clientHeight = 400) {
  Object.defineProperty(element, "scrollHeight", { configurable: true, value: scrollHeight });
  Object.defineProperty(element, "clientHeight", { configurable: true, value: clientHeight });
  element.getClientRects = () => [{}] as unknown as DOMRectList;
}

function Frame({ dialog = false }: { dialog?: boolean }) {
  useKeyScroll();
  const panel = useRef<HTMLDivElement>(null);
  useFocusTrap(panel);
  return (
    <>
      <main data-testid="main" tabIndex={0} style={{ overflowY: "auto" }}>
        <div data-testid="list" style={{ overflowY: "auto" }}>
          <p data-testid="row">a row</p>
        </div>
        <div data-testid="history" data-key-scroll style={{ overflowY: "auto" }}>
          history
        </div>
        <input aria-label="box" />
        <button type="button">Send</button>
      </main>
      {dialog && (
        <div ref={panel} data-testid="dialog" style={{ overflowY: "auto" }}>
          <button type="button">OK</button>
        </div>
      )}
    </>
  );
}

describe("useKeyScroll", () => {
  it.each([
    { what: "goes to the page's marked view", pressed: null, onMain: false, dialog: false, view: "history" },
    { what: "goes to the page's marked view from the main area clicked", pressed: null, onMain: true, dialog: false, view: "history" },
    { what: "goes to the view last pressed in", pressed: "row", onMain: false, dialog: false, view: "list" },
    { what: "stays inside the open dialog", pressed: "row", onMain: false, dialog: true, view: "dialog" },
  ])("a key pressed with nothing focused $what, which takes the focus and scrolls", ({ pressed, onMain, dialog, view }) => {
    render(<Frame dialog={dialog} />);
    for (const id of ["main", "list", "history", ...(dialog ? ["dialog"] : [])]) laidOut(screen.getByTestId(id));
    if (pressed) fireEvent.pointerDown(screen.getByTestId(pressed));
    (document.activeElement as HTMLElement | null)?.blur();
    if (onMain) screen.getByTestId("main").focus();

    fireEvent.keyDown(document.activeElement ?? document.body, { key: "PageDown" });
    const target = screen.getByTestId(view);
    expect(target).toHaveFocus();
    expect(target.scrollTop).toBe(350);
    fireEvent.keyDown(document.body, { key: "End" });
    expect(target.scrollTop).toBe(1600);
  });

  it("leaves keys on a control, with a modifier, or taken by a view's own handler where they were", () => {
    render(<Frame />);
    for (const id of ["main", "list", "history"]) laidOut(screen.getByTestId(id));
    const history = screen.getByTestId("history");

    screen.getByLabelText("box").focus();
    fireEvent.keyDown(screen.getByLabelText("box"), { key: "PageDown" });
    fireEvent.keyDown(screen.getByText("Send"), { key: "PageDown" });
    expect(history.scrollTop).toBe(0);
    expect(screen.getByLabelText("box")).toHaveFocus();

    screen.getByLabelText("box").blur();
    fireEvent.keyDown(document.body, { key: "PageDown", ctrlKey: true });
    expect(history.scrollTop).toBe(0);

    // A view that moves itself on a key (a list paging at once) is handed the key and its move stands.
    history.addEventListener("keydown", (event) => {
      event.preventDefault();
      history.scrollTop = 7;
    });
    fireEvent.keyDown(document.body, { key: "PageDown" });
    expect(history).toHaveFocus();
    expect(history.scrollTop).toBe(7);
  });
});
