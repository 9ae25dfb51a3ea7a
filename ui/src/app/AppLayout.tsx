import { type ReactNode, useLayoutEffect, useRef, useState } from "react";
import { DownloadProgressCard } from "../server/download/DownloadProvider";
import { scrollViewRing } from "../shared/focus";
import { onLayer } from "../shared/layers";
import { ProcessStatsBar } from "../sysinfo/ProcessStatsBar";
import { CrashReloadNotice } from "./CrashReloadNotice";
import { Sidebar } from "./Sidebar";

/** Pixels between the download card and the frame's edges, and between the card and the scrolling area's end. */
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
 * reload after a crash above it. The download card sits at the bottom right; while it shows, the scrolling area
 * ends above it, so no page, whether it scrolls or fills the view as the chat does, has anything under it.
 */
export function AppLayout({ children }: { children: ReactNode }) {
  const card = useRef<HTMLDivElement>(null);
  const cardHeight = useHeight(card);
  return (
    <div className="flex h-full bg-surface text-text">
      <Sidebar />
      <div className="flex min-w-0 flex-1 flex-col">
        <CrashReloadNotice />
        <div className="relative flex min-h-0 flex-1 flex-col">
          <main tabIndex={0} aria-label="Page" className={`min-h-0 flex-1 overflow-y-auto ${scrollViewRing}`}>
            {children}
          </main>
          {cardHeight > 0 && (
            <div data-testid="download-card-room" aria-hidden="true" className="shrink-0" style={{ height: cardHeight + 2 * CARD_MARGIN }} />
          )}
          <div ref={card} style={{ ...onLayer("toast"), bottom: CARD_MARGIN, right: CARD_MARGIN }} className="absolute">
            <DownloadProgressCard />
          </div>
        </div>
        <ProcessStatsBar />
      </div>
    </div>
  );
}
