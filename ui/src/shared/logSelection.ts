/** Selecting and copying in a log view: Ctrl+A takes the log's own lines, not the whole page. */

/** Whether the key event is the "select all" shortcut (Ctrl+A, or Cmd+A). */
export function isSelectAll(event: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "a";
}

/** Selects everything inside `element` and nothing else. */
export function selectAllIn(element: HTMLElement) {
  document.getSelection()?.selectAllChildren(element);
}


/** Handles a key press in a log view: Ctrl+A selects the lines of `element`, not the whole page. */
export function selectLogOnSelectAll(event: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean; preventDefault(): void }, element: HTMLElement | null) {
  if (!isSelectAll(event) || !element) return;
  event.preventDefault();
  selectAllIn(element);
}
