/**
 * Puts `text` on the system clipboard through the web view, without waiting for or reporting the
 * outcome. Falls back to a hidden text field where the page has no clipboard interface.
 */
export function copyText(text: string): void {
  if (navigator.clipboard?.writeText) {
    navigator.clipboard.writeText(text).catch(() => copyThroughSelection(text));
    return;
  }
  copyThroughSelection(text);
}

function copyThroughSelection(text: string) {
  const field = document.createElement("textarea");
  field.value = text;
  field.setAttribute("readonly", "");
  field.style.position = "fixed";
  field.style.opacity = "0";
  document.body.appendChild(field);
  field.select();
  try {
    document.execCommand("copy");
  } catch {
    // Nothing more can be done without a clipboard.
  } finally {
    field.remove();
  }
}
