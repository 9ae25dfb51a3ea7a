import { useState } from "react";
import { Button } from "../shared/components/Button";

declare global {
  interface Window {
    /** Set by the shell in a page it loaded again because the previous one's process ended. */
    __kestrune_reloaded_after_crash?: boolean;
  }
}

export const CRASH_RELOAD_TEXT = "The page was reloaded after a crash.";

/** Says once, above the page, when the shell loaded the page again after its process ended. */
export function CrashReloadNotice() {
  const [shown, setShown] = useState(
    // The start frame is drawn at build time, where there is no window.
    () => typeof window !== "undefined" && window.__kestrune_reloaded_after_crash === true,
  );
  if (!shown) return null;
  return (
    <div
      role="status"
      className="mx-8 mt-4 flex items-center gap-3 rounded-md border border-warning/40 bg-surface-alt px-3 py-2 text-sm text-text"
    >
      <span className="h-2 w-2 shrink-0 rounded-full bg-warning" aria-hidden="true" />
      <span className="min-w-0 flex-1">{CRASH_RELOAD_TEXT}</span>
      <Button size="sm" variant="ghost" onClick={() => setShown(false)}>
        Dismiss
      </Button>
    </div>
  );
}
