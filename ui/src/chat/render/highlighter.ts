/**
 * Code highlighting off the page's main thread: one worker runs the requests one at a time; a request that
 * takes longer than HIGHLIGHT_TIME_MS ends the worker (its patterns cannot be interrupted otherwise), and its
 * code stays plain. Where no worker can be made, nothing is highlighted.
 */
import { createElement, type ReactNode } from "react";
import { workerQueue } from "./workerQueue";

/** The longest a worker may spend on one piece of code. */
export const HIGHLIGHT_TIME_MS = 2_000;

/** A node of the highlighted tree as the worker sends it. */
export interface HighlightNode {
  type: string;
  value?: string;
  tagName?: string;
  properties?: { className?: string[] };
  children?: HighlightNode[];
}

const queue = workerQueue<{ language: string; code: string }, HighlightNode>(
  () => new Worker(new URL("./highlightWorker.ts", import.meta.url), { type: "module" }),
  { name: "The code highlighter", instead: "code is shown without highlighting", timeoutMs: HIGHLIGHT_TIME_MS },
);

/**
 * Asks for `code` highlighted as `language`; `done` gets the tree, or null when it cannot be highlighted.
 * The returned function withdraws a request that has not been answered.
 */
export function requestHighlight(language: string, code: string, done: (tree: HighlightNode | null) => void): () => void {
  return queue.request({ language, code }, (tree) => done(tree));
}

/** The highlighted tree as React nodes: spans with their classes, and text. */
export function highlightedNodes(nodes: HighlightNode[] | undefined): ReactNode[] {
  return (nodes ?? []).map((node, index) => {
    if (node.type === "text") return node.value ?? "";
    if (node.type !== "element") return null;
    return createElement("span", { key: index, className: node.properties?.className?.join(" ") }, ...highlightedNodes(node.children));
  });
}

/** For tests: forget the worker and every request. */
export function resetHighlighter() {
  queue.reset();
}
