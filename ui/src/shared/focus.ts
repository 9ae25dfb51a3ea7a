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

/** The containers of the open traps. */
const traps: RefObject<HTMLElement | null>[] = [];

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
