import { useEffect } from "react";
import { useNavigate } from "react-router-dom";
import { useKeyScroll } from "../shared/keyScroll";

export const TOGGLE_SHORTCUTS_HELP = "toggle-shortcuts-help";

export const isMac = typeof navigator !== "undefined" && navigator.platform.toUpperCase().includes("MAC");

export interface ShortcutEntry {
  keys: string;
  label: string;
}

const mod = isMac ? "⌘" : "Ctrl";

export const shortcutList: ShortcutEntry[] = [
  { keys: `${mod}+1`, label: "Dashboard" },
  { keys: `${mod}+2`, label: "Chat" },
  { keys: `${mod}+3`, label: "Models" },
  { keys: `${mod}+4`, label: "MCP" },
  { keys: `${mod}+5`, label: "Local Server" },
  { keys: `${mod}+6`, label: "Console" },
  { keys: `${mod}+7`, label: "Analytics" },
  { keys: `${mod}+8`, label: "Profiles" },
  { keys: `${mod}+9`, label: "Settings" },
  { keys: `${mod}+,`, label: "Settings" },
  { keys: "?", label: "Toggle this help" },
];

/** Targets of modifier + 1 to 9. */
export const shortcutRoutes = ["/", "/chat", "/models", "/mcp", "/server", "/console", "/analytics", "/profiles", "/settings"];

export type ShortcutAction = { kind: "navigate"; to: string } | { kind: "help" };

interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  target: EventTarget | null;
}

/** Whether typing goes into `target`: a text input, text area, select box or editable element. */
export function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || target.isContentEditable;
}

/**
 * What a key press means to the whole application. Modifier shortcuts work
 * everywhere, also while typing; "?" opens the help only outside text entry.
 */
export function shortcutAction(press: KeyPress): ShortcutAction | null {
  const modifier = press.ctrlKey || press.metaKey;
  if (modifier && press.key.length === 1 && press.key >= "1" && press.key <= "9") {
    return { kind: "navigate", to: shortcutRoutes[Number(press.key) - 1] };
  }
  if (modifier && press.key === ",") return { kind: "navigate", to: "/settings" };
  if (press.key === "?" && !modifier && !isTextEntry(press.target)) return { kind: "help" };
  return null;
}

/** Listens for the application's keyboard shortcuts anywhere in the document. */
export function useGlobalShortcuts() {
  const navigate = useNavigate();
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const action = shortcutAction(event);
      if (!action) return;
      event.preventDefault();
      if (action.kind === "navigate") navigate(action.to);
      else window.dispatchEvent(new Event(TOGGLE_SHORTCUTS_HELP));
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, [navigate]);
}

export function GlobalShortcuts() {
  useGlobalShortcuts();
  useKeyScroll();
  return null;
}
