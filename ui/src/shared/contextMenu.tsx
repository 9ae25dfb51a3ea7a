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
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { onLayer } from "./layers";

export type ContextMenuItem =
  | { label: string; onClick: () => void; danger?: boolean; disabled?: boolean; separator?: undefined }
  | { separator: true };

export interface ContextMenuApi {
  show: (x: number, y: number, items: ContextMenuItem[]) => void;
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
  /** Distinguishes successive menus opened at the same spot. */
  serial: number;
}

function ContextMenu({ menu, onClose }: { menu: OpenMenu; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState({ x: menu.x, y: menu.y });

  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const rect = element.getBoundingClientRect();
    setPosition(
      clampMenuPosition(menu.x, menu.y, { width: rect.width, height: rect.height }, { width: window.innerWidth, height: window.innerHeight }),
    );
  }, [menu]);

  useEffect(() => {
    const onMouseDown = (event: MouseEvent) => {
      if (ref.current && event.target instanceof Node && ref.current.contains(event.target)) return;
      onClose();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    document.addEventListener("mousedown", onMouseDown);
    document.addEventListener("keydown", onKeyDown);
    window.addEventListener("scroll", onClose, true);
    return () => {
      document.removeEventListener("mousedown", onMouseDown);
      document.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("scroll", onClose, true);
    };
  }, [onClose]);

  return createPortal(
    <div
      ref={ref}
      role="menu"
      style={{ left: position.x, top: position.y, ...onLayer("menu") }}
      // As wide as its longest entry wherever it opens: a box fixed near the right edge would otherwise
      // shrink to the room left there, be measured narrow and wrapped, and spill past the edge once moved.
      className="fixed w-max min-w-[160px] rounded-lg border border-border bg-surface-alt p-1 text-sm shadow-xl shadow-black/30"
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
              item.onClick();
              onClose();
            }}
            className={`flex w-full items-center rounded-md px-2.5 py-1.5 text-left text-[13px] transition-colors disabled:pointer-events-none disabled:opacity-40 ${
              item.danger ? "text-danger hover:bg-danger/10" : "text-text hover:bg-surface-hover"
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
  const show = useCallback((x: number, y: number, items: ContextMenuItem[]) => {
    serial.current += 1;
    setMenu({ x, y, items, serial: serial.current });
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
  /** The region's role, such as "row" for a row of a table drawn with grid boxes. */
  role?: AriaRole;
}

/** A region whose right click opens the given menu at the pointer. */
export function ContextMenuArea({ items, children, className, as = "div", role }: ContextMenuAreaProps) {
  const { show } = useContextMenu();
  const onContextMenu = (event: ReactMouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    const list = typeof items === "function" ? items() : items;
    if (list.length > 0) show(event.clientX, event.clientY, list);
  };
  return createElement(as, { className, role, onContextMenu }, children);
}

/** Keeps the web view's own right-click menu from ever showing. Returns the function that undoes it. */
export function suppressNativeContextMenu(): () => void {
  const cancel = (event: Event) => event.preventDefault();
  document.addEventListener("contextmenu", cancel);
  return () => document.removeEventListener("contextmenu", cancel);
}
