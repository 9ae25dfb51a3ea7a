/// <reference lib="webworker" />
/**
 * Parses Markdown away from the page's main thread (see markdownPipeline). A request is `{ id, text }`; the
 * answer `{ id, tree }` carries the HTML tree, or null when the text could not be parsed. Some shapes take
 * the parser seconds on a few kilobytes: the page gives up on an answer after a while (see markdownParser).
 */
import { parseMarkdown } from "./markdownPipeline";

self.onmessage = (event: MessageEvent<{ id: number; text: string }>) => {
  const { id, text } = event.data;
  let tree = null;
  try {
    tree = parseMarkdown(text);
  } catch {
    tree = null;
  }
  self.postMessage({ id, tree });
};
