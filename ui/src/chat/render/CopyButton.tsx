import { useCopied } from "../../shared/useCopied";

/** A small "Copy" button; reads "Copied" for a moment after a successful copy. */
export function CopyButton({ text, className = "" }: { text: string; className?: string }) {
  const { copied, copy } = useCopied();
  return (
    <button
      type="button"
      onClick={(event) => {
        event.stopPropagation();
        copy(text);
      }}
      className={`rounded px-1.5 py-0.5 text-[11px] font-medium transition-colors hover:bg-white/10 ${className}`}
    >
      {copied ? "Copied" : "Copy"}
    </button>
  );
}
