/**
 * Which floating thing is drawn above which. Everything that floats over the pages takes its z-index from here,
 * so no screen guesses a number against another.
 *
 * Lowest first:
 * - `panel`: a part of a page unfolded over the rest of it (the conversation list in a narrow window);
 * - `toast`: the download card in the bottom-right corner;
 * - `screen`: a panel over the whole window (the setup wizard and its loading cover);
 * - `dialog`: every dialog and question, above any screen, whatever opened it. Dialogs share the level and are
 *   rendered at the end of the document when they open, so the one opened last (a question asked from inside
 *   another dialog or from the wizard) is the one on top;
 * - `menu`: the context menu, opened at the pointer over whatever is shown.
 */
export const layers = ["panel", "toast", "screen", "dialog", "menu"] as const;

export type Layer = (typeof layers)[number];

/** The z-index of a layer. */
export function layerZ(layer: Layer): number {
  return (layers.indexOf(layer) + 1) * 10;
}

/** The style that puts an element on a layer. */
export function onLayer(layer: Layer): { zIndex: number } {
  return { zIndex: layerZ(layer) };
}
