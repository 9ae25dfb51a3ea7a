import type { ReactNode } from "react";

/** The window's frame: a full-height main area that scrolls on its own. */
export function AppLayout({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-full bg-surface text-text">
      <main className="min-w-0 flex-1 overflow-y-auto">{children}</main>
    </div>
  );
}
