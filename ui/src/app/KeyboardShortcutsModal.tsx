import { useEffect, useState } from "react";
import { Kbd } from "../shared/components/Kbd";
import { Modal } from "../shared/components/Modal";
import { shortcutList, TOGGLE_SHORTCUTS_HELP } from "./shortcuts";

/** The list of keyboard shortcuts, flipped by "?". */
export function KeyboardShortcutsModal() {
  const [open, setOpen] = useState(false);

  useEffect(() => {
    const toggle = () => setOpen((shown) => !shown);
    window.addEventListener(TOGGLE_SHORTCUTS_HELP, toggle);
    return () => window.removeEventListener(TOGGLE_SHORTCUTS_HELP, toggle);
  }, []);

  if (!open) return null;
  return (
    <Modal
      title="Keyboard Shortcuts"
      width={360}
      closeLabel="x"
      onClose={() => setOpen(false)}
      footer={
        <>
          Press <Kbd>Esc</Kbd> to close
        </>
      }
    >
      <ul className="space-y-0.5">
        {shortcutList.map((entry) => (
          <li key={entry.keys} className="flex items-center justify-between py-1.5 text-sm">
            <span className="text-text">{entry.label}</span>
            <Kbd>{entry.keys}</Kbd>
          </li>
        ))}
      </ul>
    </Modal>
  );
}
