import { type KeyboardEvent as ReactKeyboardEvent, type RefObject, useEffect, useRef } from "react";

/**
 * Keyboard helpers every screen shares: the focus ring of things that open by a click, the keys that open
 * them, and the focus trap of dialogs and full-window panels.
 */

/** The ring a focused card shows when the focus came by the keyboard. */
export const focusRing = "outline-none focus-visible:ring-2 focus-visible:ring-primary focus-visible:ring-offset-2 focus-visible:ring-offset-surface";

/**
 * What makes an element that opens by a click reachable by Tab and opened by Enter or Space. Keys pressed on
 * a control inside it (a button, a field) stay that control's.
 */
export function openableProps(onOpen: () => void, expanded?: boolean) {
  return {
    tabIndex: 0,
    "aria-expanded": expanded,
    onKeyDown: (event: ReactKeyboardEvent<HTMLElement>) => {
      if (event.target !== event.currentTarget || event.altKey || event.ctrlKey || event.metaKey) return;
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        onOpen();
      }
    },
  };
}

/**
 * Whether the key is Tab. Shift+Tab may come with the key unnamed ("Unidentified", from a key the view maps
 * by its shifted symbol) but still on the Tab key, which the view's own focus moving follows.
 */
export function isTabKey(event: { key: string; code: string }): boolean {
  return event.key === "Tab" || event.code === "Tab";
}

const TABBABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
  "[contenteditable='true']",
].join(",");

/** The elements Tab stops at inside the container, in document order; those not laid out are left out. */
export function tabbables(container: HTMLElement): HTMLElement[] {
  const laidOut = container.getClientRects().length > 0;
  return Array.from(container.querySelectorAll<HTMLElement>(TABBABLE)).filter(
    (element) =>
      element.tabIndex >= 0 && !element.closest("[hidden], [inert]") && (!laidOut || element.getClientRects().length > 0),
  );
}

/**
 * What a scrolling view needs to be reached by Tab: a stop of its own, a name to be read by, and a ring drawn
 * inside its edge (the view fills its box, so a ring outside would be cut off).
 */
export function scrollViewProps(label: string) {
  return { tabIndex: 0, role: "region", "aria-label": label };
}
export const scrollViewRing = "outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-primary";

/** Makes `element` able to hold the focus when it cannot yet, without a ring around it, and focuses it. */
export function takeFocus(element: HTMLElement) {
  if (!element.hasAttribute("tabindex")) {
    element.tabIndex = -1;
    element.style.outline = "none";
  }
  element.focus({ preventScroll: true });
}

/**
 * Whether the focus has nowhere to take the user's keys: it is on the page's body, or on a control that went,
 * was disabled or hidden.
 */
export function focusLost(): boolean {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active === document.body || !active.isConnected) return true;
  return (active as HTMLButtonElement).disabled === true || active.closest("[hidden], [inert]") !== null;
}

/**
 * Hands the focus to the nearest element around `element` that Tab stops at (the card a pressed button sits
 * in), for a button about to go.
 */
export function focusAround(element: HTMLElement) {
  element.parentElement?.closest<HTMLElement>("[tabindex]:not([tabindex='-1'])")?.focus({ preventScroll: true });
}

/**
 * Where the focus goes in `container` once it was lost: the first control there matching `pick` (all of them
 * by default), else the container itself.
 */
export function focusFirstControl(container: HTMLElement, pick = "*") {
  const first = tabbables(container).find((element) => element.matches(pick));
  if (first) first.focus();
  else takeFocus(container);
}

/**
 * On each change of `deps` after the first (a step, an action running or done), puts the focus on the
 * container's first control matching `pick` when the focus was lost from inside it (a pressed button that went
 * or was disabled) or is held by the container itself for want of such a control. A focus the user put
 * elsewhere stays.
 */
export function useKeepFocus(container: RefObject<HTMLElement | null>, deps: unknown[], pick?: string) {
  // Whether the focus was last put inside the container: a control that goes takes the focus away unannounced.
  const held = useRef(false);
  useEffect(() => {
    const onFocusIn = (event: FocusEvent) => {
      held.current = event.target instanceof Node && container.current?.contains(event.target) === true;
    };
    document.addEventListener("focusin", onFocusIn);
    return () => document.removeEventListener("focusin", onFocusIn);
  }, [container]);
  const seen = useRef<unknown[] | null>(null);
  useEffect(() => {
    const before = seen.current;
    seen.current = deps;
    if (!before || deps.every((value, index) => Object.is(value, before[index]))) return;
    const element = container.current;
    if (element && ((held.current && focusLost()) || document.activeElement === element)) focusFirstControl(element, pick);
  }, deps);
}

/** The containers of the open traps. */
const traps: RefObject<HTMLElement | null>[] = [];

/** The container of the trap on top, or null while none is open. */
export function topTrap(): HTMLElement | null {
  const trap = traps.find((candidate) => candidate.current?.isConnected && onTop(candidate));
  return trap?.current ?? null;
}

/**
 * Whether the trap is the one on top: the one whose container comes last in the document. A dialog is drawn
 * at the document's end when it opens, so the one opened last is on top, and a trap inside another one wins.
 */
function onTop(trap: RefObject<HTMLElement | null>): boolean {
  const element = trap.current;
  if (!element) return false;
  return traps.every((other) => {
    const node = other.current;
    return other === trap || !node || !node.isConnected || !(element.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_FOLLOWING);
  });
}

/**
 * Keeps Tab and Shift+Tab inside the container while it is shown: past its last stop the focus goes round to
 * its first and back, and from anywhere outside it comes in. Escape calls `onEscape` when given. Of traps
 * open together (a question asked from a dialog), only the one on top acts.
 */
export function useFocusTrap(container: RefObject<HTMLElement | null>, onEscape?: () => void) {
  const escape = useRef(onEscape);
  escape.current = onEscape;

  useEffect(() => {
    const trap = container;
    traps.push(trap);
    const onKeyDown = (event: KeyboardEvent) => {
      const element = container.current;
      if (!element || event.defaultPrevented || !onTop(trap)) return;
      if (event.key === "Escape") {
        if (escape.current) {
          event.preventDefault();
          escape.current();
        }
        return;
      }
      if (!isTabKey(event) || event.altKey || event.ctrlKey || event.metaKey) return;
      const stops = tabbables(element);
      const active = document.activeElement;
      if (stops.length === 0) {
        event.preventDefault();
        element.focus({ preventScroll: true });
        return;
      }
      const index = stops.indexOf(active as HTMLElement);
      const inside = active instanceof Node && element.contains(active);
      let next: HTMLElement | null = null;
      if (event.shiftKey) {
        if (index === 0 || !inside) next = stops[stops.length - 1];
      } else if (index === stops.length - 1 || !inside) {
        next = stops[0];
      }
      if (next) {
        event.preventDefault();
        next.focus();
      }
    };
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("keydown", onKeyDown);
      traps.splice(traps.indexOf(trap), 1);
    };
  }, [container]);
}

/**
 * A dialog's keyboard: it takes the focus when it opens (unless something in it took it already) and gives it
 * back where it was when it closes, keeps Tab inside, and Escape does what its close button does.
 */
export function useDialogFocus(panel: RefObject<HTMLElement | null>, onEscape?: () => void) {
  useEffect(() => {
    const before = document.activeElement;
    if (panel.current && !panel.current.contains(before)) panel.current.focus({ preventScroll: true });
    return () => {
      if (before instanceof HTMLElement && before.isConnected) before.focus({ preventScroll: true });
    };
  }, [panel]);
  useFocusTrap(panel, onEscape);
}

/**
 * Puts the focus on the element when `request` changes to something other than null, once that element is
 * drawn: the new field after an "add" button, the new row after a "new" button.
 */
export function useFocusWhen<T extends HTMLElement>(request: unknown): RefObject<T | null> {
  const target = useRef<T | null>(null);
  useEffect(() => {
    if (request === null || request === undefined || request === false) return;
    target.current?.focus();
  }, [request]);
  return target;
}

/**
 * A panel shown in place of a dialog (a question or some details opened inside a row) closes on Escape as a
 * dialog does, unless a menu or an open dialog took the key. When it goes, by Escape or by its own buttons,
 * the focus goes back to where it was when the panel opened (the control that opened it), unless the user
 * put it somewhere else meanwhile.
 */
export function useInlinePanelKeys(panel: RefObject<HTMLElement | null>, onClose: () => void) {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const opener = document.activeElement;
    // The focus is the panel's to give back while it is in the panel or was lost with it: on the page, or
    // on a scroller around the opener that took it when the panel's elements went.
    const giveBack = () => {
      const now = document.activeElement;
      const lost = !now || now === document.body || !now.isConnected || (panel.current?.contains(now) ?? false) || now.contains(opener);
      if (lost && opener instanceof HTMLElement && opener !== document.body && opener.isConnected) opener.focus({ preventScroll: true });
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      const element = panel.current;
      // A dialog open over the page has the key, unless the panel is inside it.
      if (traps.some((trap) => trap.current?.isConnected && !(element && trap.current.contains(element)))) return;
      event.preventDefault();
      giveBack();
      close.current();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("keydown", onKeyDown);
      giveBack();
    };
  }, [panel]);
}
