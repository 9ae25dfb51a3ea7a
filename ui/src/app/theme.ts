import { create } from "zustand";
import { showWindowTheme } from "../shared/bridge";

export type ThemeChoice = "dark" | "light" | "system";
export type ResolvedTheme = "dark" | "light";

export const THEME_STORAGE_KEY = "kestrune-theme";
const DARK_SCHEME_QUERY = "(prefers-color-scheme: dark)";

function darkSchemeQuery(): MediaQueryList | null {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return null;
  return window.matchMedia(DARK_SCHEME_QUERY);
}

/** The desktop's colour-scheme preference; dark when it cannot be asked. */
export function getSystemTheme(): ResolvedTheme {
  const query = darkSchemeQuery();
  return !query || query.matches ? "dark" : "light";
}

/** The theme that a choice applies. */
export function resolveTheme(choice: ThemeChoice): ResolvedTheme {
  return choice === "system" ? getSystemTheme() : choice;
}

/**
 * Writes the applied theme onto the document, where the colour variables pick it up, and tells the window,
 * which then opens in it (its background in the page's colour before the page paints).
 */
export function applyTheme(resolved: ResolvedTheme) {
  document.documentElement.setAttribute("data-theme", resolved);
  showWindowTheme(resolved);
}

/** The stored choice; absent, empty or unknown values mean dark. */
export function readThemeChoice(): ThemeChoice {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem(THEME_STORAGE_KEY);
  } catch {
    // Storage unavailable: fall back to the default.
  }
  return stored === "light" || stored === "system" || stored === "dark" ? stored : "dark";
}

interface ThemeState {
  theme: ThemeChoice;
  resolved: ResolvedTheme;
  setTheme: (choice: ThemeChoice) => void;
}

export const themeStore = create<ThemeState>((set) => {
  const theme = readThemeChoice();
  return {
    theme,
    resolved: resolveTheme(theme),
    setTheme: (choice) => {
      const resolved = resolveTheme(choice);
      try {
        window.localStorage.setItem(THEME_STORAGE_KEY, choice);
      } catch (reason) {
        console.error("Could not store the theme choice:", reason);
      }
      applyTheme(resolved);
      set({ theme: choice, resolved });
    },
  };
});

/**
 * Writes the stored choice's theme onto the document, as readThemeChoice and resolveTheme read it. It names
 * nothing outside itself: the build copies its source into index.html, where it colours the start frame
 * before any module has loaded.
 */
export function applyStoredTheme() {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem("kestrune-theme");
  } catch {
    // Storage unavailable: the default.
  }
  const system = typeof window.matchMedia === "function" && !window.matchMedia("(prefers-color-scheme: dark)").matches ? "light" : "dark";
  document.documentElement.setAttribute("data-theme", stored === "light" ? "light" : stored === "system" ? system : "dark");
}

/**
 * Applies the stored theme before the first render and follows the desktop's
 * preference while the choice is "system". Returns the function that stops
 * following it.
 */
export function initTheme(): () => void {
  const theme = readThemeChoice();
  const resolved = resolveTheme(theme);
  applyTheme(resolved);
  themeStore.setState({ theme, resolved });

  const query = darkSchemeQuery();
  if (!query) return () => {};
  const onChange = () => {
    if (readThemeChoice() !== "system") return;
    const next = resolveTheme("system");
    applyTheme(next);
    themeStore.setState({ resolved: next });
  };
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}
