/// <reference lib="webworker" />
/**
 * Highlights code away from the page's main thread: the highlighter's patterns can take minutes on a few
 * hundred characters of some shapes, and the page must go on answering meanwhile. A request is
 * `{ id, language, code }`; the answer `{ id, tree }` carries the highlighted tree, or null when the
 * language is unknown.
 */
import { common, createLowlight } from "lowlight";

const lowlight = createLowlight(common);

self.onmessage = (event: MessageEvent<{ id: number; language: string; code: string }>) => {
  const { id, language, code } = event.data;
  let tree = null;
  try {
    if (lowlight.registered(language)) tree = lowlight.highlight(language, code, { prefix: "hljs-" });
  } catch {
    tree = null;
  }
  self.postMessage({ id, tree });
};
