import type { ReactNode } from "react";

/** A key cap, as in "Press Esc". */
export function Kbd({ children }: { children: ReactNode }) {
  return (
    <kbd className="inline-flex min-w-[1.5rem] items-center justify-center rounded border border-border bg-surface px-1.5 py-0.5 font-mono text-[11px] leading-none text-text shadow-[inset_0_-1px_0_var(--theme-border)]">
      {children}
    </kbd>
  );
}
