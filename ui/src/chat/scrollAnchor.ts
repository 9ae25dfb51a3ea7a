/**
 * Keeping the reader's place in a scrolling view whose content changes above what they read (the web view
 * does no scroll anchoring of its own): note which element crosses the view's top edge, and after a change
 * scroll by as much as that element moved within the content. Scrolling itself (a glide still under way)
 * moves nothing within the content, so it is never undone.
 */

/** An element at the view's top and where its top edge was within the content (from the scroll's origin). */
export interface AnchorPoint {
  element: Element;
  top: number;
}

/** Where an element's top edge stands within the scrolled content. */
const offsetIn = (scroller: Element, element: Element) =>
  element.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;

/** Marks an element that is never held still (it stays above what comes in). */
export const SKIP_ATTRIBUTE = "data-anchor-skip";

/** How deep into the content the anchor is looked for: a message, then its blocks and their parts. */
const ANCHOR_DEPTH = 4;

/** The first child whose bottom lies below `edge` (children are stacked top to bottom), or null. */
function childAt(parent: Element, edge: number): Element | null {
  const children = parent.children;
  let low = 0;
  let high = children.length - 1;
  let found: Element | null = null;
  while (low <= high) {
    const middle = (low + high) >> 1;
    const child = children[middle];
    if (child.getBoundingClientRect().bottom > edge) {
      found = child;
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  // A line that only tells about what is not drawn moves with what comes in: the element after it is held.
  while (found?.hasAttribute(SKIP_ATTRIBUTE)) found = found.nextElementSibling;
  return found;
}

/**
 * The elements that cross the view's top edge, outermost first: a child of `content`, then, while the
 * element begins above the edge, its child there, and so on. The innermost one still in the page is what
 * `keepPlace` holds still, so a part that changes height inside a long message above the edge moves the
 * view too.
 */
export function noteAnchor(scroller: Element, content: Element): AnchorPoint[] {
  const edge = scroller.getBoundingClientRect().top;
  const points: AnchorPoint[] = [];
  let parent: Element = content;
  for (let depth = 0; depth < ANCHOR_DEPTH; depth++) {
    const element = childAt(parent, edge);
    if (!element) break;
    const top = element.getBoundingClientRect().top - edge;
    points.push({ element, top: top + scroller.scrollTop });
    if (top >= 0) break;
    parent = element;
  }
  return points;
}

/**
 * Scrolls by as much as the innermost noted element still in the page moved within the content, and notes
 * where it stands now; the scroll made.
 */
export function keepPlace(scroller: Element, points: AnchorPoint[]): number {
  for (let index = points.length - 1; index >= 0; index--) {
    const point = points[index];
    if (!point.element.isConnected) continue;
    const now = offsetIn(scroller, point.element);
    const shift = now - point.top;
    if (Math.abs(shift) < 1) return 0;
    point.top = now;
    scroller.scrollTop += shift;
    return shift;
  }
  return 0;
}
