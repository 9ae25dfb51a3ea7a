import type { ReactNode } from "react";
import { CrashReloadNotice } from "./CrashReloadNotice";
import { Sidebar } from "./Sidebar";

/** The window's frame: the sidebar on the left and a main area that scrolls on its own. */
export function AppLayout({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-full bg-surface text-text">
      <Sidebar />
      <main className="min-w-0 flex-1 overflow-y-auto">
        <CrashReloadNotice />
        {children}
      </main>
    </div>
  );
}
