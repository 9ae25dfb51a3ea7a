import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { ToolCallCard } from "./ToolCallCard";
import type { ToolCallEvent } from "./types";

/** Space between two cards, as between the conversation's other parts. */
const GAP = 16;
/** A closed card's height until one has been measured. */
const CARD_HEIGHT = 38;
/** Cards drawn beyond each edge of the view. */
const OVERSCAN = 8;
/** The view's height while the box has none of its own (not laid out yet). */
const FALLBACK_VIEW = 600;
/** How tall the list grows before it scrolls in a box of its own. */
export const TOOL_LIST_MAX_HEIGHT = "min(60vh, 36rem)";

/** The tops of the cards in the list, and the list's height, from the heights known and a typical one. */
export function cardTops(count: number, heights: ReadonlyMap<number, number>, typical: number): { tops: Float64Array; total: number } {
  const tops = new Float64Array(count);
  let y = 0;
  for (let i = 0; i < count; i++) {
    tops[i] = y;
    y += (heights.get(i) ?? typical) + (i + 1 < count ? GAP : 0);
  }
  return { tops, total: y };
}

/** The first card whose bottom lies below `y`: the first of the view when `y` is its top. */
function cardAt(tops: Float64Array, y: number): number {
  let low = 0;
  let high = tops.length - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (tops[middle] <= y) low = middle;
    else high = middle - 1;
  }
  return Math.max(0, low);
}

/**
 * The tool calls of a running reply as a windowed list: only the cards in view (and a few beyond) are drawn,
 * so a reply of thousands of calls costs about what a screenful does. Past a height the list scrolls in a
 * box of its own, which follows its newest card until the user scrolls it. The list is one tab stop: the
 * arrow keys, Page Up and Down, Home and End move between its cards, Enter or Space opens or closes one.
 */
export function ToolCallList({ calls }: { calls: ToolCallEvent[] }) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  // Heights measured of drawn cards, by index; `typical` stands in for the others.
  const heights = useRef(new Map<number, number>());
  const [typical, setTypical] = useState(CARD_HEIGHT);
  const [measured, setMeasured] = useState(0);
  const [openCards, setOpenCards] = useState<ReadonlySet<number>>(() => new Set());
  const [active, setActive] = useState(0);
  const focusActive = useRef(false);
  const followEnd = useRef(true);

  const count = calls.length;
  // `measured` counts the changes of the height map.
  const { tops, total } = useMemo(() => cardTops(count, heights.current, typical), [count, typical, measured]);
  const current = Math.min(active, Math.max(0, count - 1));

  const readView = useCallback(() => {
    const element = box.current;
    if (!element) return;
    setView((shown) =>
      shown.top === element.scrollTop && shown.height === element.clientHeight ? shown : { top: element.scrollTop, height: element.clientHeight },
    );
  }, []);

  // Cards report their heights as they are drawn, opened or closed.
  const [observer] = useState(() =>
    typeof ResizeObserver === "undefined"
      ? null
      : new ResizeObserver((entries) => {
          let changed = false;
          for (const entry of entries) {
            const element = entry.target as HTMLElement;
            const index = Number(element.dataset.index);
            const height = element.offsetHeight;
            if (height === 0 || heights.current.get(index) === height) continue;
            heights.current.set(index, height);
            changed = true;
          }
          if (!changed) return;
          setTypical((value) => (value === CARD_HEIGHT && heights.current.size > 0 ? (heights.current.values().next().value ?? value) : value));
          setMeasured((n) => n + 1);
        }),
  );
  useEffect(() => () => observer?.disconnect(), [observer]);
  const watchCard = useCallback(
    (element: HTMLDivElement | null) => {
      if (!element || !observer) return;
      observer.observe(element);
      return () => observer.unobserve(element);
    },
    [observer],
  );

  useEffect(() => {
    const element = box.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const sized = new ResizeObserver(readView);
    sized.observe(element);
    return () => sized.disconnect();
  }, [readView]);

  // New cards, or cards that changed height, keep the newest in view while the list follows its end.
  useLayoutEffect(() => {
    const element = box.current;
    if (element && followEnd.current && element.scrollHeight > element.clientHeight) {
      element.scrollTop = element.scrollHeight - element.clientHeight;
    }
    readView();
  }, [total, readView]);

  const onScroll = () => {
    const element = box.current;
    if (!element) return;
    followEnd.current = element.scrollTop + element.clientHeight >= element.scrollHeight - 2;
    readView();
  };

  // Drawn: the cards in view and a few beyond, and the one holding the tab stop wherever it is.
  const viewHeight = view.height > 0 ? view.height : FALLBACK_VIEW;
  const first = count === 0 ? 0 : Math.max(0, cardAt(tops, view.top) - OVERSCAN);
  const last = count === 0 ? -1 : Math.min(count - 1, cardAt(tops, view.top + viewHeight) + OVERSCAN);
  const drawn: number[] = [];
  if (current < first && count > 0) drawn.push(current);
  for (let i = first; i <= last; i++) drawn.push(i);
  if (current > last && count > 0) drawn.push(current);

  const move = (to: number) => {
    const target = Math.max(0, Math.min(count - 1, to));
    const element = box.current;
    if (element) {
      const top = tops[target];
      const bottom = top + (heights.current.get(target) ?? typical);
      if (top < element.scrollTop) element.scrollTop = top;
      else if (bottom > element.scrollTop + element.clientHeight) element.scrollTop = bottom - element.clientHeight;
      followEnd.current = target === count - 1;
    }
    focusActive.current = true;
    setActive(target);
    readView();
  };

  useLayoutEffect(() => {
    if (!focusActive.current) return;
    focusActive.current = false;
    box.current?.querySelector<HTMLElement>(`[data-index="${current}"] [data-card-head]`)?.focus();
  }, [current]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!(event.target instanceof HTMLElement) || !event.target.hasAttribute("data-card-head")) return;
    const page = Math.max(1, Math.floor(viewHeight / (typical + GAP)));
    const steps: Record<string, number> = {
      ArrowDown: current + 1,
      ArrowUp: current - 1,
      PageDown: current + page,
      PageUp: current - page,
      Home: 0,
      End: count - 1,
    };
    const to = steps[event.key];
    if (to === undefined) return;
    event.preventDefault();
    move(to);
  };

  const toggle = (index: number) =>
    setOpenCards((shown) => {
      const next = new Set(shown);
      if (!next.delete(index)) next.add(index);
      return next;
    });

  if (count === 0) return null;
  return (
    <div
      ref={box}
      role="list"
      aria-label="Tool calls"
      data-testid="tool-calls"
      onScroll={onScroll}
      onKeyDown={onKeyDown}
      className="relative w-full shrink-0 overflow-y-auto"
      style={{ height: total, maxHeight: TOOL_LIST_MAX_HEIGHT }}
    >
      {drawn.map((index) => (
        <div
          key={index}
          ref={watchCard}
          role="listitem"
          aria-setsize={count}
          aria-posinset={index + 1}
          data-index={index}
          onFocus={() => setActive(index)}
          className="absolute left-0 right-0"
          style={{ top: tops[index] }}
        >
          <ToolCallCard call={calls[index]} open={openCards.has(index)} onToggle={() => toggle(index)} tabIndex={index === current ? 0 : -1} />
        </div>
      ))}
    </div>
  );
}
