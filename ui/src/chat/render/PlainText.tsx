import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { plainPartsAfter } from "./markdownBlocks";
import { runCuts } from "./renderRules";

/**
 * Text with a break opportunity (<wbr>, which copies as nothing) wherever runCuts cuts it, so that the view
 * lays out no run longer than RUN_MAX_CHARS as one piece.
 */
export function boundedRuns(text: string): ReactNode {
  const cuts = runCuts(text);
  if (cuts.length === 0) return text;
  const nodes: ReactNode[] = [];
  let at = 0;
  cuts.forEach((cut, index) => {
    nodes.push(text.slice(at, cut), <wbr key={index} />);
    at = cut;
  });
  nodes.push(text.slice(at));
  return nodes;
}

/**
 * Text drawn as it is, in parts (see plainParts). The browser lays a part out only as it comes into view, but
 * it still spends time on every such part on the page at each frame, more than in proportion to their number:
 * a text of more than WINDOWED_PARTS parts draws only the parts near the view, and the others stand as empty
 * boxes of their height. Copying a selection across such a text copies its text whole, drawn or not, and the
 * parts holding the selection's ends stay drawn.
 */
export const WINDOWED_PARTS = 24;

/**
 * Laid out only in view, and without kerning or ligatures: a long run of text without a space (a line of
 * quote marks) otherwise takes the browser several times as long to lay out.
 */
const PART_CLASS = "whitespace-pre-wrap [content-visibility:auto] [text-rendering:optimizeSpeed]";

/** The height of a line of plain text, in em. */
export const LINE_EM = 1.625;

/** A part drawn near the view of windowed text: laid out whole, so that its height can be known. */
const NEAR_PART_CLASS = "whitespace-pre-wrap [text-rendering:optimizeSpeed]";

// A part not laid out yet stands at about its own height, not a fixed one: a one-line message that comes in
// above the reader and shrinks from a fixed guess once laid out would move what they read.
const PlainPart = memo(function PlainPart({ text }: { text: string }) {
  return (
    <div className={PART_CLASS} style={{ containIntrinsicSize: `auto ${estimatedLines(text) * LINE_EM}em` }}>
      {boundedRuns(text)}
    </div>
  );
});

/** About the height a part not drawn yet will take, in lines of text (a hundred characters to a line). */
export function estimatedLines(text: string): number {
  let lines = 0;
  let at = 0;
  while (at <= text.length) {
    const end = text.indexOf("\n", at);
    const length = (end === -1 ? text.length : end) - at;
    lines += Math.max(1, Math.ceil(length / 100));
    if (end === -1) break;
    at = end + 1;
  }
  return lines;
}

/** Whether `node` comes before or after `root`, or lies in it. */
function sideOf(root: HTMLElement, node: Node): "before" | "after" | "in" {
  if (node === root || root.contains(node)) return "in";
  return root.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_PRECEDING ? "before" : "after";
}

/**
 * Where a point of a selection falls in the text of windowed parts (`starts`: where each part starts in
 * it): an offset, or before or after the text.
 */
export function offsetIn(root: HTMLElement, starts: number[], total: number, node: Node, offset: number): number | "before" | "after" {
  const side = sideOf(root, node);
  if (side !== "in") return side;
  if (node === root) return offset >= starts.length ? total : starts[offset];
  let part: Node = node;
  while (part.parentNode !== root) part = part.parentNode!;
  const index = Number((part as HTMLElement).dataset.index);
  const end = index + 1 < starts.length ? starts[index + 1] : total;
  // The part's text before the point (a part may be several texts, with break opportunities between them).
  const before = document.createRange();
  before.setStart(part, 0);
  before.setEnd(node, offset);
  return Math.min(end, starts[index] + before.toString().length);
}

interface Windowed {
  root: HTMLElement;
  text: () => string;
  starts: () => number[];
}

const windowed = new Set<Windowed>();

/** The text a selection in the page shows, as the page would copy it. */
function shownText(range: Range): string {
  const selection = document.getSelection();
  if (!selection || range.collapsed) return "";
  const kept = selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
  selection.removeAllRanges();
  selection.addRange(range);
  const text = selection.toString();
  selection.removeAllRanges();
  if (kept) selection.addRange(kept);
  return text;
}

/**
 * A copy of a selection that takes in windowed text copies it whole: the page's own text of the selection
 * around it, and the windowed text from the selection's start to its end.
 */
function copyWindowed(event: ClipboardEvent) {
  const selection = document.getSelection();
  if (event.defaultPrevented || !event.clipboardData || !selection || selection.isCollapsed || selection.rangeCount !== 1) return;
  const range = selection.getRangeAt(0);
  const inside = [...windowed]
    .filter((entry) => range.intersectsNode(entry.root))
    .sort((a, b) => (a.root.compareDocumentPosition(b.root) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  if (inside.length === 0) return;
  const pieces: string[] = [];
  let cursor: [Node, number] = [range.startContainer, range.startOffset];
  for (const entry of inside) {
    const text = entry.text();
    const starts = entry.starts();
    const from = offsetIn(entry.root, starts, text.length, range.startContainer, range.startOffset);
    const to = offsetIn(entry.root, starts, text.length, range.endContainer, range.endOffset);
    if (from === "before") {
      const before = document.createRange();
      before.setStart(cursor[0], cursor[1]);
      before.setEndBefore(entry.root);
      pieces.push(shownText(before));
    }
    pieces.push(text.slice(typeof from === "number" ? from : 0, typeof to === "number" ? to : text.length));
    const parent = entry.root.parentNode!;
    cursor = [parent, Array.prototype.indexOf.call(parent.childNodes, entry.root) + 1];
  }
  if (sideOf(inside[inside.length - 1].root, range.endContainer) === "after") {
    const after = document.createRange();
    after.setStart(cursor[0], cursor[1]);
    after.setEnd(range.endContainer, range.endOffset);
    pieces.push(shownText(after));
  }
  event.preventDefault();
  event.clipboardData.setData("text/plain", pieces.filter((piece) => piece !== "").join("\n"));
}

/** The scrolling box around `element`, or null. */
function scrollerOf(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

/** The part holding `node` in `root`, or null. */
function partIndexOf(root: HTMLElement, node: Node | null): number | null {
  if (!node || node === root || !root.contains(node)) return null;
  let part: Node = node;
  while (part.parentNode !== root) part = part.parentNode!;
  return Number((part as HTMLElement).dataset.index);
}

/** Parts near the view drawn, the others as boxes of their height; see WINDOWED_PARTS. */
function WindowedParts({ text, parts }: { text: string; parts: string[] }) {
  const root = useRef<HTMLDivElement>(null);
  // Which parts are near the view is known after the first frame; the last part is drawn from the start.
  const [near, setNear] = useState<Set<number>>(() => new Set());
  const intersecting = useRef(new Set<number>());
  const pinned = useRef(new Set<number>());
  const heights = useRef<number[]>([]);
  const latest = useRef({ text, parts });
  latest.current = { text, parts };

  const update = () => {
    const next = new Set([...intersecting.current, ...pinned.current]);
    setNear((current) => (current.size === next.size && [...next].every((index) => current.has(index)) ? current : next));
  };

  useEffect(() => {
    const element = root.current;
    if (!element) return;
    const entry: Windowed = {
      root: element,
      text: () => latest.current.text,
      starts: () => {
        const starts: number[] = [];
        let at = 0;
        for (const part of latest.current.parts) {
          starts.push(at);
          at += part.length;
        }
        return starts;
      },
    };
    if (windowed.size === 0) document.addEventListener("copy", copyWindowed);
    windowed.add(entry);
    const select = () => {
      const selection = document.getSelection();
      const ends = [partIndexOf(element, selection?.anchorNode ?? null), partIndexOf(element, selection?.focusNode ?? null)];
      const next = new Set(ends.filter((index): index is number => index !== null));
      if (next.size !== pinned.current.size || [...next].some((index) => !pinned.current.has(index))) {
        pinned.current = next;
        update();
      }
    };
    document.addEventListener("selectionchange", select);
    return () => {
      windowed.delete(entry);
      if (windowed.size === 0) document.removeEventListener("copy", copyWindowed);
      document.removeEventListener("selectionchange", select);
    };
  }, []);

  const observer = useRef<IntersectionObserver | null>(null);
  useEffect(() => {
    if (typeof IntersectionObserver === "undefined") return;
    observer.current = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          const index = Number((entry.target as HTMLElement).dataset.index);
          if (entry.isIntersecting) intersecting.current.add(index);
          else intersecting.current.delete(index);
        }
        update();
      },
      // A part is drawn while it is within half a view of the view.
      { rootMargin: "50% 0px" },
    );
    for (const child of root.current?.children ?? []) observer.current.observe(child);
    return () => observer.current?.disconnect();
  }, []);

  // New parts are watched; a part above the view that changed height (drawn, or given back its box) moves
  // the view by as much, so the reader keeps their place.
  useLayoutEffect(() => {
    const element = root.current;
    if (!element) return;
    const scroller = scrollerOf(element);
    const top = scroller?.getBoundingClientRect().top ?? 0;
    let shift = 0;
    const children = element.children;
    for (let index = 0; index < children.length; index++) {
      const child = children[index] as HTMLElement;
      observer.current?.observe(child);
      const height = child.offsetHeight;
      const before = heights.current[index];
      if (before !== undefined && height !== before && child.getBoundingClientRect().bottom - shift <= top) shift += height - before;
      heights.current[index] = height;
    }
    heights.current.length = children.length;
    if (scroller && shift !== 0) scroller.scrollTop += shift;
  });

  return (
    <div ref={root}>
      {parts.map((part, index) => {
        // The last part is always drawn: a message opens at its end, and a growing text grows there.
        const drawn = near.has(index) || index === parts.length - 1;
        const known = heights.current[index];
        return (
          <div
            key={index}
            data-index={index}
            className={drawn ? NEAR_PART_CLASS : undefined}
            data-windowed={drawn ? undefined : ""}
            style={drawn ? undefined : known !== undefined && known > 0 ? { height: known } : { height: `${estimatedLines(part) * LINE_EM}em` }}
          >
            {drawn ? boundedRuns(part) : null}
          </div>
        );
      })}
    </div>
  );
}

/** Text drawn as it is, in parts the browser lays out as they come into view; as it grows, only its last part changes. */
export function PlainParts({ text }: { text: string }) {
  const cut = useRef<{ text: string; parts: string[] } | null>(null);
  const parts = plainPartsAfter(cut.current, text);
  cut.current = { text, parts };
  if (parts.length > WINDOWED_PARTS) return <WindowedParts text={text} parts={parts} />;
  return parts.map((part, index) => <PlainPart key={index} text={part} />);
}

export function PlainText({ text }: { text: string }) {
  return (
    <div className="mb-3 last:mb-0" data-plain="">
      <PlainParts text={text} />
    </div>
  );
}
