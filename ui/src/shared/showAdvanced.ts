/** Whether advanced sections are shown; the settings page and the local server page share it. */
export const SHOW_ADVANCED_KEY = "kestrune-show-advanced";

export function readShowAdvanced(): boolean {
  try {
    return window.localStorage.getItem(SHOW_ADVANCED_KEY) === "true";
  } catch {
    return false;
  }
}

export function writeShowAdvanced(on: boolean): void {
  try {
    window.localStorage.setItem(SHOW_ADVANCED_KEY, on ? "true" : "false");
  } catch (reason) {
    console.error("Could not store the advanced setting:", reason);
  }
}
