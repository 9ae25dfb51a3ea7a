import { useCallback, useEffect, useRef, useState } from "react";
import { copyText } from "./clipboard";

/**
 * Copying for a button that says so: `copy` goes through `copyText` (with its fallback) and `copied` stays set
 * for `holdMs` after the last copy that succeeded.
 */
export function useCopied(holdMs = 1500): { copied: boolean; copy: (text: string) => void } {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = useCallback(
    (text: string) => {
      void copyText(text).then((ok) => {
        if (!ok) return;
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), holdMs);
      });
    },
    [holdMs],
  );
  return { copied, copy };
}
