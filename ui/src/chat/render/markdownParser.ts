/**
 * Markdown parsed off the page's main thread, stored replies and replies still arriving alike: some shapes of
 * a few kilobytes (setext headings, lazy quote lines) take the parser seconds, and the page must go on
 * answering meanwhile. One worker parses one request at a time, in order; a request withdrawn before its turn
 * (a growing text that grew again) is never sent, so the newest text waits behind no outgrown one. A parse
 * over PARSE_TIME_MS ends the worker and its text is shown plain. The answers that arrive within a frame are
 * handed on together at the next frame. Where no worker can be made the page parses itself, and says so once
 * on the console.
 *
 * A parsed tree is drawn in steps (see stepsOf), each costing about what its units say, so the page can stop
 * drawing when a frame has spent its time and go on at the next.
 */
import type { Element, ElementContent, Root, RootContent } from "hast";
import { toJsxRuntime, type Components } from "hast-util-to-jsx-runtime";
import { urlAttributes } from "html-url-attributes";
import type { ReactElement } from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import type { UrlTransform } from "react-markdown";
import { visit } from "unist-util-visit";
import { frameBatch } from "../../shared/frameBatch";
import { CELL_UNITS, CODE_CHAR_UNITS, ELEMENT_UNITS, scriptUnits, TEXT_CHAR_UNITS } from "./markdownBlocks";
import { runCuts } from "./renderRules";
import { workerQueue } from "./workerQueue";

/** The longest the worker may spend parsing one text; past it the text is shown plain. */
export const PARSE_TIME_MS = 1_000;

const answers = frameBatch<() => void>((calls) => calls.forEach((call) => call()));
const queue = workerQueue<{ text: string }, Root>(
  () => new Worker(new URL("./markdownWorker.ts", import.meta.url), { type: "module" }),
  { name: "The Markdown parser", instead: "Markdown is parsed in the page", timeoutMs: PARSE_TIME_MS, deliver: answers.push },
);

/** Whether Markdown is parsed off the main thread here. */
export function parsingAway(): boolean {
  return queue.available();
}

/** Starts the worker ahead of the first request (a send begins), so that the first answer does not wait for it. */
export function prepareParsing() {
  if (parsingAway()) queue.start();
}

/** Texts the worker took too long over, the latest last: a reply growing from one of them is not asked again. */
const slowTexts: string[] = [];
const SLOW_KEPT = 20;

/** Whether `text` is, or continues, a text that took the parser too long. */
export function slowToParse(text: string): boolean {
  return slowTexts.some((slow) => text.startsWith(slow));
}

/**
 * Asks for `text` parsed; `done` gets its tree at a frame, or null: `slow` when the parse took too long (the
 * text is then shown plain), else when it must be parsed in the page (see parsingAway). The returned function
 * withdraws the request (a growing text asks again for its longer self).
 */
export function requestParse(text: string, done: (tree: Root | null, slow: boolean) => void): () => void {
  return queue.request({ text }, (tree, slow) => {
    if (slow) {
      slowTexts.push(text);
      if (slowTexts.length > SLOW_KEPT) slowTexts.shift();
    }
    done(tree, slow);
  });
}

/** Forgets the worker, its requests and the slow texts (tests). */
export function resetMarkdownParser() {
  queue.reset();
  answers.cancel();
  slowTexts.length = 0;
}

/**
 * One step of drawing a parsed text: the top-level nodes before `top`, and `top` cut after `cut` (empty: whole;
 * [3]: its first three children; [3, 2]: its first three children, the third holding its first two), so a
 * long list, quote or table is drawn a part at a time. `units` is what the step adds; `end` is where the
 * text it draws ends in the source, so that the rest can be shown as text meanwhile.
 */
export interface Step {
  top: number;
  cut: number[];
  units: number;
  end: number;
}

/** A node worth more than this is drawn a child at a time (text and code are drawn whole). */
export const SPLIT_UNITS = 20_000;

const textUnits = (text: string) => text.length * TEXT_CHAR_UNITS + scriptUnits(text);

/** Units of a node and everything in it (see markdownBlocks): elements, cells, characters of text and code. */
export function nodeUnits(node: RootContent | ElementContent, inCode = false): number {
  if (node.type === "text") return inCode ? node.value.length * CODE_CHAR_UNITS : textUnits(node.value);
  if (node.type === "raw") return textUnits(node.value);
  if (node.type !== "element") return 0;
  let units = ELEMENT_UNITS + (node.tagName === "td" || node.tagName === "th" ? CELL_UNITS : 0);
  const code = inCode || node.tagName === "code";
  for (const child of node.children) units += nodeUnits(child, code);
  return units;
}

const splits = (node: RootContent | ElementContent, units: number): node is Element =>
  units > SPLIT_UNITS && node.type === "element" && node.tagName !== "pre" && node.children.length > 1;

/** The steps a parsed text is drawn in: each top-level node whole, or a worthy one a child at a time. */
export function stepsOf(tree: Root): Step[] {
  const steps: Step[] = [];
  let end = 0;
  const add = (top: number, node: RootContent | ElementContent, cut: number[], units: number) => {
    if (!splits(node, units)) {
      end = Math.max(end, node.position?.end.offset ?? end);
      steps.push({ top, cut, units, end });
      return;
    }
    node.children.forEach((child, index) => add(top, child, [...cut, index + 1], nodeUnits(child, node.tagName === "code")));
  };
  tree.children.forEach((node, top) => {
    const units = nodeUnits(node);
    add(top, node, [], units);
    // A node drawn in parts ends drawn whole (its own elements, made once).
    if (splits(node, units)) steps.push({ top, cut: [], units: 0, end });
  });
  return steps;
}

/** `node` holding only what `cut` keeps of it (see Step). */
function cutNode<T extends RootContent | ElementContent>(node: T, cut: number[]): T {
  if (cut.length === 0 || node.type !== "element") return node;
  const [count, ...deeper] = cut;
  const children = node.children.slice(0, count);
  if (deeper.length > 0) children[count - 1] = cutNode(children[count - 1], deeper);
  return { ...node, children };
}

/**
 * Raw HTML as its text, addresses filtered, a break opportunity (<wbr>) where a long run of text is cut (see
 * runCuts): as the page draws model text. Code is left whole: it is drawn from its text. Changes `tree` in place.
 */
export function filterTree(tree: Root, urlTransform: UrlTransform): Root {
  visit(tree, (node, index, parent) => {
    if (node.type === "raw" && parent && typeof index === "number") {
      parent.children[index] = { type: "text", value: node.value, position: node.position };
      return index;
    }
    if (node.type === "text" && parent && typeof index === "number" && !(parent.type === "element" && parent.tagName === "code")) {
      const pieces = boundedPieces(node.value);
      if (pieces.length > 1) parent.children.splice(index, 1, ...pieces);
      return index + pieces.length;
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
  return tree;
}

/** A text as the nodes it is drawn as: its pieces cut by runCuts, a <wbr> between each two. */
function boundedPieces(text: string): ElementContent[] {
  const pieces: ElementContent[] = [];
  let at = 0;
  for (const cut of runCuts(text)) {
    pieces.push({ type: "text", value: text.slice(at, cut) }, { type: "element", tagName: "wbr", properties: {}, children: [] });
    at = cut;
  }
  pieces.push({ type: "text", value: text.slice(at) });
  return pieces;
}

/** The elements of a node of a filtered tree, as far as `cut` keeps of it (see Step). */
export function nodeElements(node: RootContent, components: Components, cut: number[] = []): ReactElement {
  return toJsxRuntime(
    { type: "root", children: [cutNode(node, cut)] },
    { Fragment, components, ignoreInvalidStyle: true, jsx, jsxs, passKeys: true, passNode: true },
  );
}
