import { useState, type ChangeEvent } from "react";

/**
 * The props of a number field bound to a stored value that has a default. Each keystroke stores what the
 * typed text stands for (`read`: the default for an empty field), yet the field keeps showing the text as
 * typed while that is what the stored value came from: an emptied field stays empty while it is edited, so
 * the next digit starts a new number rather than being appended to the default. When the field is left,
 * or the stored value changes by other means (a reset, a refused save), it shows the stored value again.
 */
export function useNumberDraft<T extends number | null>(value: T, read: (text: string) => T, onValue: (value: T) => void) {
  const [draft, setDraft] = useState<string | null>(null);
  const shown = draft !== null && Object.is(read(draft), value) ? draft : value === null ? "" : String(value);
  return {
    type: "number" as const,
    value: shown,
    onChange: (event: ChangeEvent<HTMLInputElement>) => {
      const text = event.target.value;
      setDraft(text);
      onValue(read(text));
    },
    onBlur: () => setDraft(null),
  };
}
