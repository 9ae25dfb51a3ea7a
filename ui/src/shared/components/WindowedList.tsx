import { defaultRangeExtractor, type Range, useVirtualizer } from "@tanstack/react-virtual";
import { Fragment, type ReactNode, type RefObject, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { takeFocus } from "../focus";

export interface WindowedListProps<T> {
  items: readonly T[];
  /** A stable key per item, so a measured height follows its item when the order changes. */
  itemKey: (item: T) => string | number;
  renderItem: (item: T, index: number) => ReactNode;
  /** A row's height in pixels until it has been drawn and measured, the same for every row or for each row. */
  estimateSize: number | ((row: number) => number);
  /** Items side by side in one row, laid out as a grid of equal columns; 1 by default. */
  columns?: number;
  /** Pixels between two rows. */
  gap?: number;
  /** Class of every row, such as the space between its columns. */
  rowClassName?: string;
  className?: string;
  /** The element that scrolls the list; the nearest scrolling ancestor when left out. */
  scrollRef?: RefObject<HTMLElement | null>;
  /** Rows drawn beyond each edge of the view. */
  overscan?: number;
  /** Called after the list's whole height changed (rows measured, added or removed). */
  onHeightChange?: (height: number) => void;
  testId?: string;
  /** "list" makes the rows its list items (one column only). */
  role?: "list";
  /**
   * Keeps the drawn rows' elements when the items in them change (a new order, a scroll): each place is
   * filled with its new item instead of new elements being made, which costs the web view far less. Only
   * for items whose drawing holds no state of its own, since what a place held stays with the place. A kept
   * row is measured again after every render, since its new items may not be as tall as the old.
   */
  reuseRows?: boolean;
  /**
   * The key of an item to keep in view: whenever it takes another place in the list (it moved, or it just
   * came), the list scrolls the least that shows its row whole.
   */
  revealKey?: string | number | null;
}

/**
 * Where the reader is: the first item of the first row in view, how far the view's top is below that row's
 * top, and an element near the view's top inside the row with its distance from the view's top, which
 * places the view more finely when the row stays (a row of lines that loses its first lines).
 */
interface Anchor {
  key: string | number;
  rowOffset: number;
  node: Element | null;
  nodeTop: number;
}

/** The part of the view that PageUp and PageDown move, as the web view's own paging. */
const PAGE_STEP = 0.875;

/** How long after End the view stays at the end while the rows drawn there are measured. */
const END_HOLD_MS = 1000;

/** Elements below the row into which the anchor looks for the one at the view's top. */
const ANCHOR_DEPTH = 2;

function viewTop(scroller: HTMLElement): number {
  return scroller.getBoundingClientRect().top + scroller.clientTop;
}

/** The drawn row with the lowest index that reaches into the view, or null. */
function firstRowInView(list: HTMLElement, top: number): HTMLElement | null {
  let first: HTMLElement | null = null;
  for (const child of Array.from(list.children) as HTMLElement[]) {
    const index = Number(child.dataset.index);
    if (!Number.isInteger(index) || child.getBoundingClientRect().bottom <= top) continue;
    if (!first || index < Number(first.dataset.index)) first = child;
  }
  return first;
}

/** The anchor of the view as drawn now; none at the very top, where what comes in above should show. */
function captureAnchor(list: HTMLElement, scroller: HTMLElement, keyOfRow: (row: number) => string | number | undefined): Anchor | null {
  if (scroller.scrollTop <= 0) return null;
  const top = viewTop(scroller);
  const row = firstRowInView(list, top);
  const key = row ? keyOfRow(Number(row.dataset.index)) : undefined;
  // A row drawn only below the view's top tells nothing of where the reader is.
  if (!row || key === undefined || row.getBoundingClientRect().top > top + 0.5) return null;
  let node: Element = row;
  for (let depth = 0; depth < ANCHOR_DEPTH; depth++) {
    const next = Array.from(node.children).find((child) => child.getBoundingClientRect().bottom > top);
    if (!next) break;
    node = next;
  }
  return { key, rowOffset: top - row.getBoundingClientRect().top, node, nodeTop: node.getBoundingClientRect().top - top };
}

/**
 * The anchor taken as the place the view was last put back to, `wanted`, when the reader is still there: the
 * same row at the view's top (and the same element in it, when it was kept), less than a pixel from where it
 * was wanted. The scroller keeps whole pixels, so a view put back lands up to a pixel off; were the place as
 * drawn taken each time, those roundings would add up over changes that come one after another (a log
 * dropping its oldest lines), and the line read would creep away.
 */
function heldPlace(now: Anchor | null, wanted: Anchor | null): Anchor | null {
  if (!now || !wanted || now.key !== wanted.key) return now;
  // The row's own offset is the measure when its elements were drawn anew since.
  const off = now.node && now.node === wanted.node ? now.nodeTop - wanted.nodeTop : wanted.rowOffset - now.rowOffset;
  return Math.abs(off) < 1 ? { ...now, rowOffset: now.rowOffset + off, nodeTop: now.nodeTop - off } : now;
}

/** The row element of the list that holds `node`, or null. */
function rowOf(list: HTMLElement, node: Node | null): HTMLElement | null {
  for (let at = node instanceof Element ? node : (node?.parentElement ?? null); at && at !== list; at = at.parentElement) {
    if (at.parentElement === list) return at instanceof HTMLElement && at.dataset.index !== undefined ? at : null;
  }
  return null;
}

function scrollingAncestor(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

/** The list's top in the scroller's own coordinates (0 is the top of its scrolled content). */
function offsetIn(list: HTMLElement, scroller: HTMLElement): number {
  return list.getBoundingClientRect().top - scroller.getBoundingClientRect().top - scroller.clientTop + scroller.scrollTop;
}

/**
 * A long list that draws only the rows near the visible part of its scroller, each row measured once drawn
 * (rows may differ in height and change it, as an unfolded card does). The rows stand in a box as tall as the
 * whole list, so the scroll bar and the content after the list are where they would be with every row drawn.
 * While the scroller has no height (not laid out), every row is drawn in plain flow.
 */
export function WindowedList<T>({
  items,
  itemKey,
  renderItem,
  estimateSize,
  columns = 1,
  gap = 0,
  rowClassName,
  className,
  scrollRef,
  overscan = 4,
  onHeightChange,
  testId,
  role,
  reuseRows = false,
  revealKey,
}: WindowedListProps<T>) {
  const listRef = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLElement | null>(null);
  const [margin, setMargin] = useState(0);
  const [sized, setSized] = useState(true);
  const perRow = Math.max(1, columns);
  const rowCount = Math.ceil(items.length / perRow);

  // Before the virtualizer's own layout work: find the scroller, where the list starts in it and whether it
  // has a height at all. Content above the list may change with any render, so this runs after each.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const element = scrollRef ? scrollRef.current : (scroller.current ?? scrollingAncestor(list));
    scroller.current = element;
    // Only a change is set: an update from here would render the list once more after every commit.
    const hasHeight = element !== null && element.clientHeight > 0;
    if (hasHeight !== sized) setSized(hasHeight);
    if (!element) return;
    const offset = offsetIn(list, element);
    if (Math.abs(margin - offset) >= 0.5) setMargin(offset);
  });

  // A row's key: its item's own key, or its items' keys joined. The same function while the items stay, so
  // that a render that changes nothing does not lay out every row's place again.
  const rowKey = useCallback(
    (row: number): string | number => {
      if (perRow === 1) return itemKey(items[row]);
      const first = row * perRow;
      return items
        .slice(first, first + perRow)
        .map(itemKey)
        .join("\u0000");
    },
    [items, itemKey, perRow],
  );

  // Rows the user is working in stay drawn wherever the view goes: the row last pressed or holding the
  // focus (keys scroll the box around the focused element, or around the one last pressed when the focus
  // is on the page itself; an element taken away leaves the keys nothing to scroll) and the rows where a
  // selection starts and ends (taken away, the selection would go with them). Kept as item keys, so they
  // follow their items when rows come and go in front of them.
  const pins = useRef<{ touched?: string | number; selectionStart?: string | number; selectionEnd?: string | number }>({});
  // The place taken before a change of the items, until the change is drawn (see below).
  const anchor = useRef<Anchor | null | undefined>(undefined);
  // The place the view was last put back to, as wanted rather than as the scroller rounded it.
  const placed = useRef<Anchor | null>(null);
  const shape = useRef({ items, perRow });
  const keyOfRow = (row: number, list = items, per = perRow): string | number | undefined => {
    const item = list[row * per];
    return item === undefined ? undefined : itemKey(item);
  };
  // Where each item stands, looked up by key while scrolling rather than by walking the items each time.
  const indexByKey = useMemo(() => new Map(items.map((item, index) => [itemKey(item), index] as const)), [items, itemKey]);
  // So is the row the view's place was taken in while a change is drawn: were it drawn only where the
  // rows for the old scroll place fall, its elements would be made anew, and the view put back by the row's
  // estimated place instead of where its lines really are.
  const pinnedRows = (): number[] => {
    const rows: number[] = [];
    for (const key of new Set([...Object.values(pins.current), anchor.current?.key])) {
      const index = key === undefined ? undefined : indexByKey.get(key);
      if (index !== undefined) rows.push(Math.floor(index / perRow));
    }
    return rows;
  };
  // The rows the view shows where the scroller really is. The virtualizer learns of a move only from the
  // scroll event that follows it, a frame later or more on a busy machine, and the list moves the view
  // itself (the place kept while rows come and go, the paging keys); between the two the virtualizer's
  // range can lie wholly outside the view, which would stand empty. So the rows at the scroller's own
  // place are always drawn as well.
  const placesRef = useRef<{ measurementsCache: readonly { start: number; end: number }[] } | null>(null);
  const rowsInView = (): number[] => {
    const element = scroller.current;
    const places = placesRef.current?.measurementsCache ?? [];
    if (!element || places.length === 0 || element.clientHeight <= 0) return [];
    const top = element.scrollTop;
    const bottom = top + element.clientHeight;
    let first = 0;
    for (let high = places.length - 1; first < high; ) {
      const middle = (first + high) >> 1;
      if (places[middle].end <= top) first = middle + 1;
      else high = middle;
    }
    const rows: number[] = [];
    for (let row = first; row < Math.min(places.length, rowCount) && places[row].start < bottom; row++) rows.push(row);
    return rows;
  };
  const drawn = useRef<number[]>([]);
  const rangeExtractor = (range: Range) => {
    const rows = defaultRangeExtractor(range);
    const have = new Set(rows);
    const extra = [...pinnedRows(), ...rowsInView()].filter((row) => row < rowCount && !have.has(row) && have.add(row));
    drawn.current = extra.length === 0 ? rows : rows.concat(extra).sort((a, b) => a - b);
    return drawn.current;
  };

  const virtualizer = useVirtualizer({
    count: rowCount,
    getScrollElement: () => scroller.current,
    estimateSize: typeof estimateSize === "number" ? () => estimateSize : estimateSize,
    getItemKey: rowKey,
    gap,
    overscan,
    scrollMargin: margin,
    rangeExtractor,
    initialRect: typeof window === "undefined" ? undefined : { width: window.innerWidth, height: window.innerHeight },
  });
  placesRef.current = virtualizer;
  // The virtualizer makes up for a row above the view measured anew by writing its own idea of the place
  // moved by the change. Until the scroll event of a move it has not heard of comes (a key, the place kept,
  // the rows drawn where the scroller really is), that idea is stale and the write would throw the view
  // back; so it does so only while in step with the scroller. Otherwise as it does by itself: a row first
  // measured whose top is above the view, or one measured again that is wholly above it, unless the view
  // goes up.
  virtualizer.shouldAdjustScrollPositionOnItemSizeChange = (item, _delta, instance) => {
    const element = scroller.current;
    const offset = instance.scrollOffset;
    // A correction it holds back while the wheel turns keeps its place that far from the scroller's.
    const held = (instance as unknown as { _holdOffset?: number })._holdOffset ?? 0;
    if (!element || offset === null || Math.abs(offset - held - element.scrollTop) >= 1.5) return false;
    if (!instance.itemSizeCache.has(item.key)) return item.start < offset;
    return item.end <= offset && instance.scrollDirection !== "backward";
  };

  // Draws again when the view stands where rows are missing: after the list moved it in this commit, or
  // when the scroller moved without the virtualizer taking it in yet.
  const [, redraw] = useState(0);
  const missingInView = () => {
    const have = new Set(drawn.current);
    return rowsInView().some((row) => !have.has(row));
  };
  const missingNow = useRef(missingInView);
  missingNow.current = missingInView;
  useEffect(() => {
    const element = scroller.current;
    if (!element || !sized) return;
    const onScroll = () => {
      if (missingNow.current()) redraw((n) => n + 1);
    };
    element.addEventListener("scroll", onScroll, { passive: true });
    return () => element.removeEventListener("scroll", onScroll);
  }, [sized]);

  // Measured heights are kept by row key, also for rows whose items have gone: a list whose items come and
  // go (the console drops its oldest lines) would keep one for every row it ever drew. Once the kept ones
  // outnumber the rows twice, only those of the rows there now stay.
  useEffect(() => {
    const sizes = virtualizer.itemSizeCache;
    if (sizes.size <= 2 * rowCount + 64) return;
    const current = new Set<unknown>(Array.from({ length: rowCount }, (_, row) => rowKey(row)));
    for (const key of sizes.keys()) if (!current.has(key)) sizes.delete(key);
  }, [virtualizer, rowCount, rowKey]);

  // Items that come or go in front of the view, or a new number of columns, would move what the reader
  // looks at (the web view does no scroll anchoring of its own). The view's place is taken from the page
  // as drawn before such a change, and the view is put back there once the change is drawn; an item that
  // has gone itself leaves the view where it is.
  const changed = shape.current.items !== items || shape.current.perRow !== perRow;
  if (changed && anchor.current === undefined && sized && listRef.current && scroller.current) {
    const before = shape.current;
    const now = captureAnchor(listRef.current, scroller.current, (row) => keyOfRow(row, before.items, before.perRow));
    anchor.current = heldPlace(now, placed.current);
  }
  useLayoutEffect(() => {
    if (shape.current.items === items && shape.current.perRow === perRow) return;
    shape.current = { items, perRow };
    const held = anchor.current;
    anchor.current = undefined;
    placed.current = held ?? null;
    const list = listRef.current;
    const element = scroller.current;
    if (!held || !list || !element) return;
    const index = indexByKey.get(held.key);
    if (index === undefined) return;
    const row = Math.floor(index / perRow);
    const node = held.node;
    const nodeRow = !reuseRows && node?.isConnected ? rowOf(list, node) : null;
    if (nodeRow && Number(nodeRow.dataset.index) === row) {
      const moved = node!.getBoundingClientRect().top - viewTop(element) - held.nodeTop;
      if (Math.abs(moved) >= 0.5) element.scrollTop += moved;
      return;
    }
    const place = virtualizer.measurementsCache[row];
    if (!place) return;
    const target = place.start + Math.min(held.rowOffset, Math.max(place.size - 1, 0));
    if (Math.abs(target - element.scrollTop) >= 0.5) element.scrollTop = target;
  });

  // The item to keep in view, when its place changed.
  const revealed = useRef<{ key: string | number | null | undefined; index: number }>({ key: undefined, index: -1 });
  useLayoutEffect(() => {
    const index = revealKey == null ? -1 : (indexByKey.get(revealKey) ?? -1);
    if (revealed.current.key === revealKey && revealed.current.index === index) return;
    revealed.current = { key: revealKey, index };
    const element = scroller.current;
    const place = index < 0 ? undefined : virtualizer.measurementsCache[Math.floor(index / perRow)];
    if (!element || !place || !sized) return;
    const top = place.index === 0 ? 0 : place.start;
    if (top < element.scrollTop) element.scrollTop = top;
    else if (place.end > element.scrollTop + element.clientHeight) element.scrollTop = place.end - element.clientHeight;
  });

  // Pins follow the pointer, the focus and the selection.
  const hadFocus = useRef(false);
  useEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const keyAt = (node: Node | null) => {
      const row = rowOf(list, node);
      return row ? keyOfRowNow.current(Number(row.dataset.index)) : undefined;
    };
    const touch = (event: Event) => {
      if (!list.contains(event.target as Node)) hadFocus.current = false;
      pins.current.touched = keyAt(event.target as Node);
    };
    const focusIn = (event: FocusEvent) => {
      hadFocus.current = list.contains(event.target as Node);
      touch(event);
    };
    const select = () => {
      const selection = document.getSelection();
      pins.current.selectionStart = keyAt(selection?.anchorNode ?? null);
      pins.current.selectionEnd = keyAt(selection?.focusNode ?? null);
    };
    document.addEventListener("pointerdown", touch, true);
    document.addEventListener("focusin", focusIn, true);
    document.addEventListener("selectionchange", select);
    return () => {
      document.removeEventListener("pointerdown", touch, true);
      document.removeEventListener("focusin", focusIn, true);
      document.removeEventListener("selectionchange", select);
    };
  }, [sized]);
  const keyOfRowNow = useRef(keyOfRow);
  keyOfRowNow.current = keyOfRow;

  // A focused row whose items went away takes the focus with it; the scroller takes it instead of the page,
  // so the keys go on scrolling the list.
  useLayoutEffect(() => {
    if (!hadFocus.current) return;
    const active = document.activeElement;
    if (active && active !== document.body) return;
    hadFocus.current = false;
    if (scroller.current?.isConnected) takeFocus(scroller.current);
  });

  // The keys that scroll by pages or to an end, while the focus is in the scroller, move the view at once:
  // the web view's glide would stop wherever the view was next put back in place or a row measured. End
  // stays at the end while the rows drawn there are measured, until the user moves the view.
  const endWanted = useRef(0);
  useEffect(() => {
    const element = scroller.current;
    if (!element || !sized) return;
    const onKeyDown = (event: KeyboardEvent) => {
      endWanted.current = 0;
      if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      const target = event.target as HTMLElement;
      if (target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName)) return;
      const end = element.scrollHeight - element.clientHeight;
      const page = element.clientHeight * PAGE_STEP;
      const to = { Home: 0, End: end, PageUp: element.scrollTop - page, PageDown: element.scrollTop + page }[event.key];
      if (to === undefined) return;
      event.preventDefault();
      element.scrollTop = Math.max(0, Math.min(end, to));
      if (event.key === "End") endWanted.current = Date.now() + END_HOLD_MS;
    };
    const moved = () => {
      endWanted.current = 0;
    };
    element.addEventListener("keydown", onKeyDown);
    element.addEventListener("wheel", moved, { passive: true });
    element.addEventListener("pointerdown", moved);
    return () => {
      element.removeEventListener("keydown", onKeyDown);
      element.removeEventListener("wheel", moved);
      element.removeEventListener("pointerdown", moved);
    };
  }, [sized]);

  // Last of the effects that move the view in a commit. Once for each place and number of rows, so that
  // rows that cannot be drawn there do not draw the list again and again.
  const redrawnFor = useRef("");
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!sized || !element || !missingInView()) return;
    const place = `${element.scrollTop}:${rowCount}`;
    if (place === redrawnFor.current) return;
    redrawnFor.current = place;
    redraw((n) => n + 1);
  });

  const height = sized ? virtualizer.getTotalSize() : undefined;
  const reported = useRef<number | undefined>(undefined);
  useLayoutEffect(() => {
    if (height === undefined || height === reported.current) return;
    reported.current = height;
    const element = scroller.current;
    if (element && endWanted.current > Date.now()) element.scrollTop = element.scrollHeight - element.clientHeight;
    onHeightChange?.(height);
  });

  const rowItems = (row: number) => items.slice(row * perRow, row * perRow + perRow);
  const drawRow = (row: number) =>
    rowItems(row).map((item, i) => <Fragment key={reuseRows ? i : itemKey(item)}>{renderItem(item, row * perRow + i)}</Fragment>);
  const rowRole = role === "list" && perRow === 1 ? "listitem" : undefined;
  const grid = perRow > 1 ? { display: "grid", gridTemplateColumns: `repeat(${perRow}, minmax(0, 1fr))` } : undefined;

  if (!sized) {
    return (
      <div ref={listRef} className={className} data-testid={testId} role={role} style={{ display: "flex", flexDirection: "column", gap }}>
        {Array.from({ length: rowCount }, (_, row) => (
          <div key={rowKey(row)} role={rowRole} className={rowClassName} style={grid}>
            {drawRow(row)}
          </div>
        ))}
      </div>
    );
  }

  return (
    <div ref={listRef} className={className} data-testid={testId} role={role} style={{ position: "relative", height }}>
      {virtualizer.getVirtualItems().map((row) => (
        <div
          key={reuseRows ? row.index : row.key}
          data-index={row.index}
          ref={reuseRows ? (element) => virtualizer.measureElement(element) : virtualizer.measureElement}
          role={rowRole}
          className={rowClassName}
          style={{ ...grid, position: "absolute", top: 0, left: 0, width: "100%", transform: `translateY(${row.start - margin}px)` }}
        >
          {drawRow(row.index)}
        </div>
      ))}
    </div>
  );
}

/** Whether the window is at least `minWidth` pixels wide, following changes (a grid's breakpoint). */
export function useMinWidth(minWidth: number): boolean {
  const query = useMemo(
    () => (typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(`(min-width: ${minWidth}px)`) : null),
    [minWidth],
  );
  const [matches, setMatches] = useState(() => query?.matches ?? false);
  useLayoutEffect(() => {
    if (!query) return;
    const update = () => setMatches(query.matches);
    update();
    query.addEventListener("change", update);
    return () => query.removeEventListener("change", update);
  }, [query]);
  return matches;
}
