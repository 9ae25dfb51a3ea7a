import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initTheme, readThemeChoice, resolveTheme, THEME_STORAGE_KEY, themeStore } from "./theme";

/** A desktop colour-scheme preference that tests can flip. */
function fakeSystemScheme(prefersDark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return prefersDark;
    },
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal("matchMedia", vi.fn(() => query));
  return {
    set(dark: boolean) {
      prefersDark = dark;
      for (const listener of listeners) listener();
    },
  };
}

const attribute = () => document.documentElement.getAttribute("data-theme");

describe("theme", () => {
  let stop = () => {};
  beforeEach(() => localStorage.clear());
  afterEach(() => {
    stop();
    vi.unstubAllGlobals();
  });

  it.each([
    [null, "dark", true, "dark"],
    ["", "dark", false, "dark"],
    ["light", "light", true, "light"],
    ["dark", "dark", false, "dark"],
    ["system", "system", false, "light"],
    ["system", "system", true, "dark"],
    ["sepia", "dark", false, "dark"],
  ])("stored %j with a dark desktop %s", (stored, choice, systemDark, resolved) => {
    fakeSystemScheme(systemDark as boolean);
    if (stored !== null) localStorage.setItem(THEME_STORAGE_KEY, stored as string);
    expect(readThemeChoice()).toBe(choice);
    stop = initTheme();
    expect(attribute()).toBe(resolved);
    expect(themeStore.getState()).toMatchObject({ theme: choice, resolved });
  });

  it("resolves to dark when the desktop cannot be asked", () => {
    vi.stubGlobal("matchMedia", undefined);
    expect(resolveTheme("system")).toBe("dark");
  });

  it("stores the choice, not the applied theme, and follows the desktop only while the choice is system", () => {
    const desktop = fakeSystemScheme(false);
    stop = initTheme();

    themeStore.getState().setTheme("system");
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe("system");
    expect(attribute()).toBe("light");

    desktop.set(true);
    expect(attribute()).toBe("dark");
    expect(themeStore.getState().resolved).toBe("dark");

    themeStore.getState().setTheme("light");
    desktop.set(false);
    desktop.set(true);
    expect(attribute()).toBe("light");
    expect(themeStore.getState()).toMatchObject({ theme: "light", resolved: "light" });
  });

  it("tells the window the theme it shows at start, on a choice and on the desktop's change", () => {
    const showTheme = vi.fn();
    vi.stubGlobal("__kestrune", { invoke: vi.fn(), listen: vi.fn(), showTheme });
    const desktop = fakeSystemScheme(true);
    localStorage.setItem(THEME_STORAGE_KEY, "system");
    stop = initTheme();
    themeStore.getState().setTheme("light");
    themeStore.getState().setTheme("system");
    desktop.set(false);
    expect(showTheme.mock.calls).toEqual([["dark"], ["light"], ["dark"], ["light"]]);
  });
});
