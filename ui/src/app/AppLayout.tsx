import type { ReactNode } from "react";
import { ProcessStatsBar } from "../sysinfo/ProcessStatsBar";
import { CrashReloadNotice } from "./CrashReloadNotice";
import { Sidebar } from "./Sidebar";

/**
 * The window's frame: the sidebar on the left and a main area that scrolls on its own, with the statistics
 * strip's band (on the pages that show it) below the scrolling area rather than over it, and the notice of a
 * reload after a crash above it.
 */
export function AppLayout({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-full bg-surface text-text">
      <Sidebar />
      <div className="flex min-w-0 flex-1 flex-col">
        <CrashReloadNotice />
        <main className="min-h-0 flex-1 overflow-y-auto">{children}</main>
        <ProcessStatsBar />
      </div>
    </div>
  );
}
