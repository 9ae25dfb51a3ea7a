import { useRef } from "react";
import { createPortal } from "react-dom";
import { Button } from "../../shared/components/Button";
import { useDialogFocus } from "../../shared/focus";
import { onLayer } from "../../shared/layers";

export interface DeleteModelModalProps {
  name: string;
  onConfirm: () => void;
  onCancel: () => void;
  deleting?: boolean;
}

/** Asks before a model file is removed for good. */
export function DeleteModelModal({ name, onConfirm, onCancel, deleting = false }: DeleteModelModalProps) {
  const panel = useRef<HTMLDivElement>(null);
  // Keys stay in the question; Escape is its Cancel.
  useDialogFocus(panel, onCancel);
  return createPortal(
    <div style={onLayer("dialog")} className="fixed inset-0 flex items-center justify-center bg-black/60 p-6 backdrop-blur-[2px]">
      <div
        ref={panel}
        role="alertdialog"
        aria-modal="true"
        tabIndex={-1}
        aria-label={`Delete ${name}?`}
        style={{ width: 400, maxWidth: "100%" }}
        className="rounded-xl outline-none border border-border bg-surface-alt p-5 shadow-2xl shadow-black/40">
        <h2 className="break-words text-base font-semibold text-danger">Delete {name}?</h2>
        <p className="mt-2 text-sm text-text-muted">
          This will permanently remove the model and all its files from your machine. This action cannot be undone.
        </p>
        <div className="mt-5 flex justify-end gap-2">
          <Button onClick={onCancel}>Cancel</Button>
          <Button className="bg-danger text-white hover:bg-danger/85" disabled={deleting} onClick={onConfirm}>
            Delete Permanently
          </Button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
