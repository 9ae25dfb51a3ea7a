import {
  createContext,
  createElement,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type AriaRole,
  type ElementType,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { isTabKey } from "./focus";
import { onLayer } from "./layers";

export type ContextMenuItem =
  | { label: string; onClick: () => void; danger?: boolean; disabled?: boolean; separator?: undefined }
  | { separator: true };

export interface ContextMenuApi {
  /** Opens the menu at (x, y); one opened from the keyboard puts the focus on its first entry. */
  show: (x: number, y: number, items: ContextMenuItem[], options?: { keyboard?: boolean }) => void;
  hide: () => void;
}

const noop: ContextMenuApi = { show: () => {}, hide: () => {} };

export const ContextMenuContext = createContext<ContextMenuApi>(noop);

/** Opens and closes the application's right-click menu; does nothing outside a provider. */
export function useContextMenu(): ContextMenuApi {
  return useContext(ContextMenuContext);
}

/** Distance kept between a moved menu and the window's edge. */
export const MENU_EDGE_GAP = 8;

/**
 * Where a menu of the given size opened at (x, y) is drawn: an edge that
 * would pass the window's right or bottom edge is pulled in to 8 pixels
 * inside it.
 */
export function clampMenuPosition(
  x: number,
  y: number,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
): { x: number; y: number } {
  return {
    x: x + size.width > viewport.width ? viewport.width - size.width - MENU_EDGE_GAP : x,
    y: y + size.height > viewport.height ? viewport.height - size.height - MENU_EDGE_GAP : y,
  };
}

interface OpenMenu {
  x: number;
  y: number;
  items: ContextMenuItem[];
  keyboard: boolean;
  /** Distinguishes successive menus opened at the same spot. */
  serial: number;
}

/** The entries of a menu that can take the focus, in order. */
function enabledEntries(menu: HTMLElement): HTMLButtonElement[] {
  return Array.from(menu.querySelectorAll<HTMLButtonElement>('[role="menuitem"]:not([disabled])'));
}

/** Moves the focus among a menu's entries by a key; false for a key that moves nothing. */
function moveInMenu(menu: HTMLElement, key: string): boolean {
  const entries = enabledEntries(menu);
  if (entries.length === 0) return false;
  const current = entries.indexOf(document.activeElement as HTMLButtonElement);
  let next: number;
  if (key === "ArrowDown") next = current < 0 ? 0 : (current + 1) % entries.length;
  else if (key === "ArrowUp") next = current < 0 ? entries.length - 1 : (current - 1 + entries.length) % entries.length;
  else if (key === "Home") next = 0;
  else if (key === "End") next = entries.length - 1;
  else return false;
  entries[next].focus();
  return true;
}

function ContextMenu({ menu, onClose }: { menu: OpenMenu; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState({ x: menu.x, y: menu.y });
  // Where the focus was when the menu opened; it goes back there when the menu closes by a key or an entry.
  const [opener] = useState(() => document.activeElement);

  const closeToOpener = useCallback(() => {
    if (opener instanceof HTMLElement && opener.isConnected && opener !== document.body) opener.focus({ preventScroll: true });
    onClose();
  }, [opener, onClose]);

  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const rect = element.getBoundingClientRect();
    setPosition(
      clampMenuPosition(menu.x, menu.y, { width: rect.width, height: rect.height }, { width: window.innerWidth, height: window.innerHeight }),
    );
  }, [menu]);

  // Keys go to the menu while it is open: to its first entry when the keyboard opened it.
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    const first = menu.keyboard ? enabledEntries(element)[0] : undefined;
    (first ?? element).focus({ preventScroll: true });
  }, [menu]);

  useEffect(() => {
    const onMouseDown = (event: MouseEvent) => {
      if (ref.current && event.target instanceof Node && ref.current.contains(event.target)) return;
      onClose();
    };
    // Taken before anything else sees it, so Escape closes only the menu, not the dialog it opened over.
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        closeToOpener();
      } else if (isTabKey(event)) {
        event.preventDefault();
        event.stopPropagation();
        closeToOpener();
      } else if (ref.current && moveInMenu(ref.current, event.key)) {
        event.preventDefault();
        event.stopPropagation();
      }
    };
    document.addEventListener("mousedown", onMouseDown);
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("scroll", onClose, true);
    return () => {
      document.removeEventListener("mousedown", onMouseDown);
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("scroll", onClose, true);
    };
  }, [onClose, closeToOpener]);

  return createPortal(
    <div
      ref={ref}
      role="menu"
      tabIndex={-1}
      style={{ left: position.x, top: position.y, ...onLayer("menu") }}
      // As wide as its longest entry wherever it opens: a box fixed near the right edge would otherwise
      // shrink to the room left there, be measured narrow and wrapped, and spill past the edge once moved.
      className="fixed w-max min-w-[160px] rounded-lg outline-none border border-border bg-surface-alt p-1 text-sm shadow-xl shadow-black/30"
    >
      {menu.items.map((item, index) =>
        item.separator ? (
          <div key={index} role="separator" className="mx-1 my-1 h-px bg-border" />
        ) : (
          <button
            key={index}
            type="button"
            role="menuitem"
            disabled={item.disabled}
            onClick={() => {
              // The focus goes back first, so an entry that opens a dialog hands the dialog's focus back there.
              closeToOpener();
              item.onClick();
            }}
            className={`flex w-full items-center rounded-md px-2.5 py-1.5 text-left text-[13px] outline-none transition-colors disabled:pointer-events-none disabled:opacity-40 ${
              item.danger ? "text-danger hover:bg-danger/10 focus:bg-danger/10" : "text-text hover:bg-surface-hover focus:bg-surface-hover"
            }`}
          >
            {item.label}
          </button>
        ),
      )}
    </div>,
    document.body,
  );
}

/** Holds the one right-click menu of the application. */
export function ContextMenuProvider({ children }: { children: ReactNode }) {
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const serial = useRef(0);
  const hide = useCallback(() => setMenu(null), []);
  const show = useCallback((x: number, y: number, items: ContextMenuItem[], options?: { keyboard?: boolean }) => {
    serial.current += 1;
    setMenu({ x, y, items, keyboard: options?.keyboard ?? false, serial: serial.current });
  }, []);
  const api = useMemo(() => ({ show, hide }), [show, hide]);

  return (
    <ContextMenuContext.Provider value={api}>
      {children}
      {menu && <ContextMenu key={menu.serial} menu={menu} onClose={hide} />}
    </ContextMenuContext.Provider>
  );
}

export interface ContextMenuAreaProps {
  items: ContextMenuItem[] | (() => ContextMenuItem[]);
  children?: ReactNode;
  className?: string;
  as?: ElementType;
  /** Whether the region itself takes the focus (for rows with nothing focusable in them). */
  focusable?: boolean;
  /** The region's role, such as "row" for a row of a table drawn with grid boxes. */
  role?: AriaRole;
}

/** Whether a key opens the context menu: the Menu key, or Shift+F10. */
export function isMenuKey(event: { key: string; shiftKey: boolean; altKey: boolean; ctrlKey: boolean; metaKey: boolean }): boolean {
  if (event.altKey || event.ctrlKey || event.metaKey) return false;
  return event.key === "ContextMenu" || (event.shiftKey && event.key === "F10");
}

/** How long after a key opened the menu the view's own context-menu event for that key is ignored. */
const KEY_MENU_EVENT_MS = 500;

/**
 * A region whose right click opens the given menu at the pointer; the Menu key or Shift+F10 with the focus in
 * it opens the same menu at the focused element, its first entry focused.
 */
export function ContextMenuArea({ items, children, className, as = "div", focusable = false, role }: ContextMenuAreaProps) {
  const { show } = useContextMenu();
  const keyOpened = useRef(0);
  const list = () => (typeof items === "function" ? items() : items);
  const onContextMenu = (event: ReactMouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    // The view may follow the menu key with a context-menu event of its own; the key has opened the menu.
    if (event.timeStamp - keyOpened.current < KEY_MENU_EVENT_MS && keyOpened.current > 0) return;
    const entries = list();
    if (entries.length > 0) show(event.clientX, event.clientY, entries);
  };
  const onKeyDown = (event: ReactKeyboardEvent) => {
    if (!isMenuKey(event)) return;
    event.preventDefault();
    event.stopPropagation();
    const entries = list();
    if (entries.length === 0) return;
    keyOpened.current = event.timeStamp;
    const rect = (event.target as HTMLElement).getBoundingClientRect();
    show(rect.left + Math.min(16, rect.width / 2), rect.bottom, entries, { keyboard: true });
  };
  return createElement(as, { className, role, onContextMenu, onKeyDown, tabIndex: focusable ? 0 : undefined }, children);
}

/** Keeps the web view's own right-click menu from ever showing. Returns the function that undoes it. */
export function suppressNativeContextMenu(): () => void {
  const cancel = (event: Event) => event.preventDefault();
  document.addEventListener("contextmenu", cancel);
  return () => document.removeEventListener("contextmenu", cancel);
}
