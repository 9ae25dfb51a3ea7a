/// <reference lib="webworker" />
/**
 * Parses Markdown away from the page's main thread (GFM; raw HTML kept as raw nodes, which the page shows as
 * text). A request is `{ id, text }`; the answer `{ id, tree }` carries the HTML tree, or null when the text
 * could not be parsed.
 */
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";

const processor = unified().use(remarkParse).use(remarkGfm).use(remarkRehype, { allowDangerousHtml: true });

self.onmessage = (event: MessageEvent<{ id: number; text: string }>) => {
  const { id, text } = event.data;
  let tree = null;
  try {
    tree = processor.runSync(processor.parse(text));
  } catch {
    tree = null;
  }
  self.postMessage({ id, tree });
};
