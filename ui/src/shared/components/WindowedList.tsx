import { useVirtualizer } from "@tanstack/react-virtual";
import { Fragment, type ReactNode, type RefObject, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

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

  const virtualizer = useVirtualizer({
    count: rowCount,
    getScrollElement: () => scroller.current,
    estimateSize: typeof estimateSize === "number" ? () => estimateSize : estimateSize,
    getItemKey: rowKey,
    gap,
    overscan,
    scrollMargin: margin,
    initialRect: typeof window === "undefined" ? undefined : { width: window.innerWidth, height: window.innerHeight },
  });

  // Measured heights are kept by row key, also for rows whose items have gone: a list whose items come and
  // go (the console drops its oldest lines) would keep one for every row it ever drew. Once the kept ones
  // outnumber the rows twice, only those of the rows there now stay.
  useEffect(() => {
    const sizes = virtualizer.itemSizeCache;
    if (sizes.size <= 2 * rowCount + 64) return;
    const current = new Set<unknown>(Array.from({ length: rowCount }, (_, row) => rowKey(row)));
    for (const key of sizes.keys()) if (!current.has(key)) sizes.delete(key);
  }, [virtualizer, rowCount, rowKey]);

  const height = sized ? virtualizer.getTotalSize() : undefined;
  const reported = useRef<number | undefined>(undefined);
  useLayoutEffect(() => {
    if (height === undefined || height === reported.current) return;
    reported.current = height;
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
