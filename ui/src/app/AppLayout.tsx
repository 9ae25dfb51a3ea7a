import { type ReactNode, useLayoutEffect, useRef, useState } from "react";
import { DownloadProgressCard } from "../server/download/DownloadProvider";
import { onLayer } from "../shared/layers";
import { ProcessStatsBar } from "../sysinfo/ProcessStatsBar";
import { CrashReloadNotice } from "./CrashReloadNotice";
import { Sidebar } from "./Sidebar";

/** Pixels between the download card and the edges of the scrolling area, and between the card and the page's end. */
const CARD_MARGIN = 16;

/** The height of the element, followed as it changes (0 without one, or where nothing lays out). */
function useHeight(ref: React.RefObject<HTMLElement | null>): number {
  const [height, setHeight] = useState(0);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const update = () => setHeight(element.offsetHeight);
    update();
    const observer = new ResizeObserver(update);
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return height;
}

/**
 * The window's frame: the sidebar on the left and a main area that scrolls on its own, with the statistics
 * strip's band (on the pages that show it) below the scrolling area rather than over it, and the notice of a
 * reload after a crash above it. The download card floats at the scrolling area's bottom right; while it
 * shows, the page gets as much room at its end, so that nothing has to stay under it.
 */
export function AppLayout({ children }: { children: ReactNode }) {
  const card = useRef<HTMLDivElement>(null);
  const cardHeight = useHeight(card);
  return (
    <div className="flex h-full bg-surface text-text">
      <Sidebar />
      <div className="flex min-w-0 flex-1 flex-col">
        <CrashReloadNotice />
        <div className="relative min-h-0 flex-1">
          <main className="h-full overflow-y-auto">
            {children}
            {cardHeight > 0 && <div data-testid="download-card-room" aria-hidden="true" style={{ height: cardHeight + 2 * CARD_MARGIN }} />}
          </main>
          <div ref={card} style={{ ...onLayer("toast"), bottom: CARD_MARGIN, right: CARD_MARGIN }} className="absolute">
            <DownloadProgressCard />
          </div>
        </div>
        <ProcessStatsBar />
      </div>
    </div>
  );
}
