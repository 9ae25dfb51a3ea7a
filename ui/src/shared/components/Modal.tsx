import { useId, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useDialogFocus } from "../focus";
import { onLayer } from "../layers";

export interface ModalProps {
  title: ReactNode;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  /** Panel width in pixels. */
  width?: number;
  /** Text of the close button in the header. */
  closeLabel?: string;
  /** Whether a click on the backdrop closes the dialog (the close button and Escape always do). */
  dismissible?: boolean;
  className?: string;
}

/** A centred panel over a darkened backdrop. */
export function Modal({ title, onClose, children, footer, width = 480, closeLabel = "×", dismissible = true, className = "" }: ModalProps) {
  const titleId = useId();
  const panel = useRef<HTMLDivElement>(null);

  // The dialog takes the focus when it opens, so keys go to it (Tab to its buttons, Escape), and keeps Tab
  // inside; the focus goes back where it was when it closes.
  useDialogFocus(panel, onClose);

  return createPortal(
    <div
      data-testid="modal-backdrop"
      style={onLayer("dialog")}
      className="fixed inset-0 flex items-center justify-center bg-black/60 p-6 backdrop-blur-[2px]"
      onMouseDown={(event) => {
        if (dismissible && event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        aria-labelledby={titleId}
        style={{ width, maxWidth: "100%" }}
        className={`flex max-h-full flex-col overflow-hidden rounded-xl outline-none border border-border bg-surface-alt shadow-2xl shadow-black/40 ${className}`}
      >
        <header className="flex items-center justify-between gap-4 border-b border-border px-5 py-3.5">
          <h2 id={titleId} className="truncate text-sm font-semibold text-text">
            {title}
          </h2>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-text-muted transition-colors hover:bg-surface-hover hover:text-text"
          >
            {closeLabel}
          </button>
        </header>
        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">{children}</div>
        {footer && <footer className="border-t border-border px-5 py-3 text-xs text-text-muted">{footer}</footer>}
      </div>
    </div>,
    document.body,
  );
}
