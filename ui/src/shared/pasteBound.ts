import { type ClipboardEvent, type DragEvent, useCallback, useState } from "react";

/**
 * What a paste or drop may bring into a text field that feeds a stored message, in UTF-8 bytes. The core
 * stores up to 8 MiB a message, but the web view lays a text field out whole at every change, about a
 * second a megabyte: 256 KiB keeps a paste, and each key typed after it, to a fraction of a second. A paste
 * or drop that would take the field past it is cut where it arrives.
 */
export const PASTE_MAX_BYTES = 256 * 1024;

/**
 * The UTF-8 bytes of the character starting at UTF-16 unit `i`: 4 for a surrogate pair (two units), 3 for a
 * lone surrogate (its replacement character).
 */
function charBytes(text: string, i: number): number {
  const unit = text.charCodeAt(i);
  if (unit < 0x80) return 1;
  if (unit < 0x800) return 2;
  const pair = unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00;
  return pair ? 4 : 3;
}

/** The bytes the text takes in UTF-8 (a lone surrogate counts as the three bytes of its replacement). */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const size = charBytes(text, i);
    bytes += size;
    if (size === 4) i++;
  }
  return bytes;
}

/** A piece of inserted text cut to what fits: the part kept, and both counted in characters. */
export interface CutText {
  kept: string;
  keptCharacters: number;
  totalCharacters: number;
}

/**
 * The longest start of `text` that takes at most `room` UTF-8 bytes, never splitting a character; null when
 * the whole text fits.
 */
export function cutToBytes(text: string, room: number): CutText | null {
  // Every UTF-16 unit takes at most three bytes, so a short text fits without being counted.
  if (text.length * 3 <= room) return null;
  let bytes = 0;
  let characters = 0;
  let end = -1;
  let keptCharacters = 0;
  for (let i = 0; i < text.length; i++) {
    const size = charBytes(text, i);
    if (end < 0 && bytes + size > room) {
      end = i;
      keptCharacters = characters;
    }
    bytes += size;
    characters += 1;
    if (size === 4) i++;
  }
  if (end < 0) return null;
  return { kept: text.slice(0, end), keptCharacters, totalCharacters: characters };
}

/** The note under a field whose pasted or dropped text was cut. */
export function cutNote(cut: CutText): string {
  return (
    `Pasted text cut to ${cut.keptCharacters.toLocaleString()} of ${cut.totalCharacters.toLocaleString()} characters: ` +
    `the message box takes at most ${PASTE_MAX_BYTES / 1024} KiB.`
  );
}

type TextField = HTMLTextAreaElement | HTMLInputElement;

/**
 * Puts `text` in place of the field's selection, the caret after it, and tells the field's owner as typing
 * would (an input event, which a controlled field's change handler takes).
 */
function insertAtCaret(field: TextField, text: string) {
  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? start;
  field.setRangeText(text, start, end, "end");
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

/**
 * Bounds what a paste or a drop of text puts into a field that feeds a stored message. What fits is left to
 * the view; what does not is cut to the room left beside the field's other text and inserted at the caret
 * (a drop: at the caret too), and `note` says how much was kept until the field's text changes otherwise
 * (`clearNote`). Typing is not bounded here: the core refuses a message that is too long, with its reason.
 */
export function useBoundedPaste(maxBytes = PASTE_MAX_BYTES) {
  const [note, setNote] = useState<string | null>(null);
  const take = useCallback(
    (field: TextField, text: string, event: { preventDefault(): void }): boolean => {
      const start = field.selectionStart ?? field.value.length;
      const end = field.selectionEnd ?? start;
      const value = field.value;
      // The field's text around the selection, counted only when the paste could not fit beside any text.
      const rest = text.length * 3 + value.length * 3 <= maxBytes ? 0 : utf8Length(value.slice(0, start)) + utf8Length(value.slice(end));
      const cut = cutToBytes(text, Math.max(0, maxBytes - rest));
      if (!cut) {
        setNote(null);
        return false;
      }
      event.preventDefault();
      if (cut.kept !== "") insertAtCaret(field, cut.kept);
      setNote(cutNote(cut));
      return true;
    },
    [maxBytes],
  );
  const onPaste = useCallback(
    (event: ClipboardEvent<TextField>) => {
      take(event.currentTarget, event.clipboardData.getData("text/plain"), event);
    },
    [take],
  );
  const onDrop = useCallback(
    (event: DragEvent<TextField>) => {
      const text = event.dataTransfer.getData("text/plain");
      if (text !== "") take(event.currentTarget, text, event);
    },
    [take],
  );
  const clearNote = useCallback(() => setNote(null), []);
  return { onPaste, onDrop, note, clearNote };
}
