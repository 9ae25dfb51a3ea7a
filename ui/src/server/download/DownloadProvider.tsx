import type { ReactNode } from "react";

/**
 * Holds the one model download that runs at a time, for every screen.
 * Downloads are not offered in this build yet, so it only passes its children through.
 */
export function DownloadProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

/** The floating card that follows a running download; nothing runs in this build yet. */
export function DownloadProgressCard() {
  return null;
}
