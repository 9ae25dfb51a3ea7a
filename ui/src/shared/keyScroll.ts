import { useEffect } from "react";
import { takeFocus, topTrap } from "./focus";

/**
 * Scrolling keys pressed while nothing holds the focus (after a send, a page change, a button that went) would
 * scroll nothing: the web view scrolls only a focused view. They go instead to the view the user is working
 * in, which takes the focus so the next keys scroll it the web view's own way.
 */

/** Pixels an arrow key moves a view, and the part of its height a page key moves it. */
const LINE_STEP = 40;
const PAGE_STEP = 0.875;

/** The attribute marking the view scrolling keys go to on its page when the user was working in no other one. */
const KEY_SCROLL_VIEW = "data-key-scroll";

interface ScrollBox {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

/** Where the key puts a view's top, or null when it is not a key that scrolls. */
export function scrollStep(key: string, shift: boolean, box: ScrollBox): number | null {
  const end = Math.max(0, box.scrollHeight - box.clientHeight);
  const page = box.clientHeight * PAGE_STEP;
  const steps: Record<string, number> = {
    ArrowUp: box.scrollTop - LINE_STEP,
    ArrowDown: box.scrollTop + LINE_STEP,
    PageUp: box.scrollTop - page,
    PageDown: box.scrollTop + page,
    " ": shift ? box.scrollTop - page : box.scrollTop + page,
    Home: 0,
    End: end,
  };
  if (!(key in steps) || (shift && key !== " ")) return null;
  return Math.max(0, Math.min(end, steps[key]));
}

/** Whether the element is a view that scrolls and has somewhere to scroll to. */
function scrolls(element: Element): boolean {
  if (!(element instanceof HTMLElement) || element.scrollHeight <= element.clientHeight || element.getClientRects().length === 0) return false;
  const overflow = getComputedStyle(element).overflowY;
  return overflow === "auto" || overflow === "scroll";
}

/** The view that scrolls around the element (itself, unless it is a text field) inside `root`, not `root` itself. */
function viewAround(element: Element, root: HTMLElement): HTMLElement | null {
  const text = element instanceof HTMLTextAreaElement || element instanceof HTMLInputElement;
  for (let node: Element | null = text ? element.parentElement : element; node && node !== root && root.contains(node); node = node.parentElement) {
    if (node instanceof HTMLElement && scrolls(node)) return node;
  }
  return null;
}

/**
 * The view the keys scroll, within `root` (the page's main area, or the dialog on top): the one inside it
 * around what the user last pressed or focused while that is still there; else the one the page marks; else
 * the root itself; else the tallest view in it.
 */
export function keyScrollView(root: HTMLElement, last: Element | null): HTMLElement | null {
  if (last?.isConnected && root.contains(last)) {
    const around = viewAround(last, root);
    if (around) return around;
  }
  const marked = Array.from(root.querySelectorAll<HTMLElement>(`[${KEY_SCROLL_VIEW}]`)).find(scrolls);
  if (marked) return marked;
  if (scrolls(root)) return root;
  let tallest: HTMLElement | null = null;
  for (const element of Array.from(root.querySelectorAll<HTMLElement>("*"))) {
    if (element.scrollHeight > element.clientHeight && scrolls(element) && (!tallest || element.clientHeight > tallest.clientHeight)) tallest = element;
  }
  return tallest;
}

/** Whether the key reached the document with nothing focused, or with only `root` focused (by a click on it). */
function fromNowhere(event: KeyboardEvent, root: HTMLElement): boolean {
  const target = event.target;
  return target === document.body || target === document.documentElement || target === document || target === root;
}

/**
 * Sends scrolling keys pressed with nothing focused to the view the user is working in. The view takes the
 * focus and the key is handed to it first, so a view's own keys (a list that pages at once, a conversation
 * that follows its end after End) act as if it had the focus already; a key it leaves alone scrolls it here.
 */
export function useKeyScroll() {
  useEffect(() => {
    let last: Element | null = null;
    const note = (event: Event) => {
      if (event.target instanceof Element && event.target !== document.body) last = event.target;
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
      const root = topTrap() ?? document.querySelector("main");
      if (!root || !fromNowhere(event, root)) return;
      const view = keyScrollView(root, last);
      // A focused root that scrolls itself is scrolled by the web view.
      if (!view || view === event.target || scrollStep(event.key, event.shiftKey, view) === null) return;
      event.preventDefault();
      takeFocus(view);
      const handed = new KeyboardEvent("keydown", { key: event.key, code: event.code, shiftKey: event.shiftKey, bubbles: true, cancelable: true });
      if (!view.dispatchEvent(handed)) return;
      const to = scrollStep(event.key, event.shiftKey, view);
      if (to !== null) view.scrollTop = to;
    };
    document.addEventListener("focusin", note);
    document.addEventListener("pointerdown", note, true);
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("focusin", note);
      document.removeEventListener("pointerdown", note, true);
      document.removeEventListener("keydown", onKeyDown);
    };
  }, []);
}
