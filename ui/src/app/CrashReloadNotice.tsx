import { useState } from "react";
import { Button } from "../shared/components/Button";

declare global {
  interface Window {
    /** Set by the shell in a page it loaded again because the previous one's process ended. */
    __kestrune_reloaded_after_crash?: boolean;
  }
}

export const CRASH_RELOAD_TEXT = "The page was reloaded after a crash.";

/** Says once, on a page the shell loaded again after its process ended, that this happened. */
export function CrashReloadNotice() {
  const [shown, setShown] = useState(() => window.__kestrune_reloaded_after_crash === true);
  if (!shown) return null;
  return (
    <div
      role="status"
      className="fixed left-1/2 top-3 z-40 flex max-w-[90vw] -translate-x-1/2 items-center gap-3 rounded-md border border-warning/40 bg-surface-alt px-3 py-2 text-sm text-text shadow-md"
    >
      <span className="h-2 w-2 shrink-0 rounded-full bg-warning" aria-hidden="true" />
      <span>{CRASH_RELOAD_TEXT}</span>
      <Button size="sm" variant="ghost" onClick={() => setShown(false)}>
        Dismiss
      </Button>
    </div>
  );
}
