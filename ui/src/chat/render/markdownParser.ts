/**
 * Markdown parsed off the page's main thread, for a reply still arriving: parsing is most of the work of
 * drawing model text, and a fast stream would otherwise keep the page parsing while its events wait. One
 * worker parses one request at a time, in order; a request withdrawn before its turn (a growing text that
 * grew again) is never sent, so the newest text waits behind no outgrown one. The answers that arrive within
 * a frame are handed on together at the next frame, so the page draws them in one go. The page turns a tree into elements as the in-page parser
 * does (raw HTML shown as text, addresses filtered). Where no worker can be made, the caller parses in the
 * page.
 */
import type { Root } from "hast";
import { toJsxRuntime, type Components } from "hast-util-to-jsx-runtime";
import { urlAttributes } from "html-url-attributes";
import type { ReactElement } from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import type { UrlTransform } from "react-markdown";
import { visit } from "unist-util-visit";
import { frameBatch } from "../../shared/frameBatch";
import { workerQueue } from "./workerQueue";

const queue = workerQueue<{ text: string }, Root>(
  () => new Worker(new URL("./markdownWorker.ts", import.meta.url), { type: "module" }),
  { deliver: frameBatch<() => void>((calls) => calls.forEach((call) => call())).push },
);

/** Whether Markdown can be parsed off the main thread here. */
export function parsingAway(): boolean {
  return queue.available();
}

/** Starts the worker ahead of the first request (a send begins), so that the first answer does not wait for it. */
export function prepareParsing() {
  if (parsingAway()) queue.start();
}

/**
 * Asks for `text` parsed; `done` gets its tree at a frame, or null when it must be parsed in the page. The
 * returned function withdraws the request (a growing text asks again for its longer self).
 */
export function requestParse(text: string, done: (tree: Root | null) => void): () => void {
  return queue.request({ text }, done);
}

/** The elements of a parsed tree, as the in-page parser draws them: raw HTML as its text, addresses filtered. */
export function elementsOf(tree: Root, components: Components, urlTransform: UrlTransform): ReactElement {
  visit(tree, (node, index, parent) => {
    if (node.type === "raw" && parent && typeof index === "number") {
      parent.children[index] = { type: "text", value: node.value };
      return index;
    }
    if (node.type === "element") {
      for (const key in urlAttributes) {
        if (Object.hasOwn(urlAttributes, key) && Object.hasOwn(node.properties, key)) {
          const test = urlAttributes[key];
          if (test === null || test.includes(node.tagName)) node.properties[key] = urlTransform(String(node.properties[key] || ""), key, node);
        }
      }
    }
  });
  return toJsxRuntime(tree, { Fragment, components, ignoreInvalidStyle: true, jsx, jsxs, passKeys: true, passNode: true });
}
