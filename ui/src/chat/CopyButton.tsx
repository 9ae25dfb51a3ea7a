import { useEffect, useRef, useState } from "react";
import { copyText } from "../shared/clipboard";

/** A small "Copy" button; reads "Copied" for a moment after a successful copy. */
export function CopyButton({ text, className = "" }: { text: string; className?: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <button
      type="button"
      onClick={(event) => {
        event.stopPropagation();
        void copyText(text).then((ok) => {
          if (!ok) return;
          setCopied(true);
          clearTimeout(timer.current);
          timer.current = setTimeout(() => setCopied(false), 1500);
        });
      }}
      className={`rounded px-1.5 py-0.5 text-[11px] font-medium transition-colors hover:bg-white/10 ${className}`}
    >
      {copied ? "Copied" : "Copy"}
    </button>
  );
}
