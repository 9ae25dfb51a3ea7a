/** Present once the user has finished or skipped the setup wizard. */
export const SETUP_COMPLETE_KEY = "kestrune-setup-complete";

/** Whether the setup wizard is to be shown: the key is absent or empty. */
export function setupWizardWanted(): boolean {
  try {
    return !window.localStorage.getItem(SETUP_COMPLETE_KEY);
  } catch {
    return false;
  }
}

export function markSetupComplete(): void {
  try {
    window.localStorage.setItem(SETUP_COMPLETE_KEY, "true");
  } catch (reason) {
    console.error("Could not store the finished setup:", reason);
  }
}

/** Removes the key, so that the next page load shows the wizard again. */
export function clearSetupComplete(): void {
  try {
    window.localStorage.removeItem(SETUP_COMPLETE_KEY);
  } catch (reason) {
    console.error("Could not reset the setup:", reason);
  }
}
