import { describe, expect, it } from "vitest";
import { keepPlace, noteAnchor, SKIP_ATTRIBUTE } from "./scrollAnchor";

/**
 * A scrolling view laid out by hand: `heights` of the content's children (a child given as a list holds
 * children of those heights), stacked from the content's top; the rectangles follow `scrollTop`.
 */
function layout(heights: Array<number | number[]>) {
  const scroller = document.createElement("div");
  const content = document.createElement("div");
  scroller.append(content);
  document.body.append(scroller);
  let scrollTop = 0;
  Object.defineProperty(scroller, "scrollTop", { get: () => scrollTop, set: (value: number) => (scrollTop = value) });
  scroller.getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: 100, width: 500, height: 400 });
  const boxes = new Map<Element, number>();
  const place = (element: Element, height: number) => {
    boxes.set(element, height);
    element.getBoundingClientRect = () => {
      let top = 100 - scrollTop;
      // Everything before it in the page, in document order, at any depth of its own parents' lists.
      for (let node: Element | null = element; node && node !== content; node = node.parentElement) {
        for (let before = node.previousElementSibling; before; before = before.previousElementSibling) top += boxes.get(before) ?? 0;
      }
      return DOMRect.fromRect({ x: 0, y: top, width: 500, height: boxes.get(element) ?? 0 });
    };
  };
  const add = (parent: Element, height: number | number[], where: "append" | "prepend" = "append") => {
    const element = document.createElement("div");
    if (Array.isArray(height)) {
      for (const inner of height) add(element, inner);
      place(element, height.reduce((sum, h) => sum + h, 0));
    } else {
      place(element, height);
    }
    parent[where](element);
    return element;
  };
  for (const height of heights) add(content, height);
  const resize = (element: Element, height: number) => {
    boxes.set(element, height);
    const parent = element.parentElement;
    if (parent && parent !== content) boxes.set(parent, [...parent.children].reduce((sum, child) => sum + (boxes.get(child) ?? 0), 0));
  };
  return { scroller, content, add, resize, top: () => scrollTop, scrollTo: (value: number) => (scrollTop = value) };
}

describe("keeping the reader's place", () => {
  it("holds the message at the view's top still when earlier ones come in above it", () => {
    const view = layout([30, 200, 200, 200]);
    const note = view.content.children[0];
    note.setAttribute(SKIP_ATTRIBUTE, "");
    view.scrollTo(0);
    const points = noteAnchor(view.scroller, view.content);
    expect(points[0].element).toBe(view.content.children[1]);
    // Twenty messages of 50 pixels come in between the note and what the reader sees.
    for (let n = 0; n < 20; n++) note.after(document.createElement("div"));
    for (const element of [...view.content.children].slice(1, 21)) view.resize(element, 50);
    view.resize(note, 30);
    expect(keepPlace(view.scroller, points)).toBe(1000);
    expect(view.top()).toBe(1000);
  });

  it("holds the part the reader is in when a part above it inside the same message changes height", () => {
    const view = layout([300, [400, 400, 400], 300]);
    view.scrollTo(300 + 400 + 100);
    const points = noteAnchor(view.scroller, view.content);
    const message = view.content.children[1];
    expect(points.map((point) => point.element)).toEqual([message, message.children[1]]);
    view.resize(message.children[0], 650);
    expect(keepPlace(view.scroller, points)).toBe(250);
    expect(view.top()).toBe(1050);
    // Nothing moved since: no scroll.
    expect(keepPlace(view.scroller, noteAnchor(view.scroller, view.content))).toBe(0);
  });

  it("leaves a scroll alone: only a move within the content is made good", () => {
    const view = layout([300, 300, 300, 300]);
    view.scrollTo(700);
    const points = noteAnchor(view.scroller, view.content);
    // A glide goes on before the next note; then a part above grows by 40.
    view.scrollTo(500);
    expect(keepPlace(view.scroller, points)).toBe(0);
    expect(view.top()).toBe(500);
    view.resize(view.content.children[0], 340);
    expect(keepPlace(view.scroller, points)).toBe(40);
    expect(view.top()).toBe(540);
    expect(keepPlace(view.scroller, points)).toBe(0);
  });

  it("falls back to the outer element when the inner one left the page", () => {
    const view = layout([300, [400, 400], 300]);
    view.scrollTo(300 + 400 + 50);
    const points = noteAnchor(view.scroller, view.content);
    points[points.length - 1].element.remove();
    view.add(view.content, 120, "prepend");
    expect(keepPlace(view.scroller, points)).toBe(120);
  });
});
