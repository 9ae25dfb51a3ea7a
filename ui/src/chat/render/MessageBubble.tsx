import "highlight.js/styles/atom-one-dark.css";
import type { Root } from "hast";
import {
  createContext,
  Fragment,
  memo,
  useContext,
  useEffect,
  useLayoutEffect,
  useReducer,
  useRef,
  useState,
  type ComponentPropsWithoutRef,
  type ReactElement,
} from "react";
import { flushSync } from "react-dom";
import type { Components, UrlTransform } from "react-markdown";
import { CopyButton } from "./CopyButton";
import { boundedRuns, estimatedLines, LINE_EM, PlainParts, PlainText } from "./PlainText";
import { drawNow, measureStep, stepMeasured, takeTurn, waitTurns } from "./drawTurns";
import { filterTree, nodeElements, parsingAway, requestParse, slowToParse, stepsOf, type Step } from "./markdownParser";
import { parseMarkdown } from "./markdownPipeline";
import { highlightedNodes, requestHighlight, type HighlightNode } from "./highlighter";
import {
  CODE_CHAR_UNITS,
  drawingOf,
  MARKDOWN_MAX_CHARS,
  PLAIN_CHAR_UNITS,
  PLAIN_PART_CHARS,
  scanBlocksAfter,
  type BlockScan,
  type Group,
} from "./markdownBlocks";
import { codeShape, filterAddress, imageLoads, opensExternally } from "./renderRules";

interface HastNode {
  type: string;
  value?: string;
  children?: HastNode[];
}

function nodeText(node: HastNode | undefined): string {
  if (!node) return "";
  if (node.type === "text") return node.value ?? "";
  return (node.children ?? []).map(nodeText).join("");
}

/** Addresses from model output, images' included: the allowed schemes only. */
const urlTransform: UrlTransform = (value) => filterAddress(value);

/** Whether the code of the Markdown part being drawn may be highlighted (the message's budget allows it). */
const HighlightAllowed = createContext(false);

/**
 * Code as plain text at once, highlighted when the highlighter's answer arrives. While the code grows (a
 * streamed reply), the highlighted start is kept and the rest follows plain until the next answer.
 */
function Code({ language, code }: { language: string | null; code: string }) {
  const allowed = useContext(HighlightAllowed);
  const [highlighted, setHighlighted] = useState<{ code: string; nodes: HighlightNode[] } | null>(null);
  useEffect(() => {
    if (!allowed || language === null) return;
    let stopWaiting: (() => void) | null = null;
    const stopRequest = requestHighlight(language, code, (tree) => {
      if (!tree) return;
      // Drawing the highlighted code lays it out again: it takes its turn like any other drawing.
      const show = () => setHighlighted({ code, nodes: tree.children ?? [] });
      const units = CODE_CHAR_UNITS * code.length;
      if (takeTurn(units, "code")) show();
      else
        stopWaiting = waitTurns(() => {
          if (!takeTurn(units, "code")) return true;
          measureStep(units, "code", () => flushSync(show), layOut);
          return false;
        });
    });
    return () => {
      stopRequest();
      stopWaiting?.();
    };
  }, [allowed, language, code]);
  if (highlighted && code.startsWith(highlighted.code)) {
    return (
      <>
        {highlightedNodes(highlighted.nodes)}
        {code.slice(highlighted.code.length)}
      </>
    );
  }
  return <>{code}</>;
}

/** Code is drawn without ligatures: shown as written, and laid out a few times faster (a long run of dashes). */
function CodeBlock({ language, code }: { language: string | null; code: string }) {
  return (
    <div className="group my-3 first:mt-0 last:mb-0">
      <div className="flex items-center justify-between rounded-t-lg bg-[#282c34] px-3 py-1 text-[11px] text-[#9da5b4]">
        <span>{language ?? "text"}</span>
        <CopyButton text={code} className="text-[#9da5b4] opacity-0 hover:text-white focus:opacity-100 group-hover:opacity-100" />
      </div>
      <div className="hljs m-0 overflow-x-auto whitespace-pre rounded-b-lg [font-variant-ligatures:none] rounded-t-none border-t border-white/5 px-3.5 py-3 text-[0.75rem] leading-relaxed">
        <code className={language ? `language-${language}` : undefined}>
          <Code language={language} code={code} />
        </code>
      </div>
    </div>
  );
}

function Link({ href, children }: ComponentPropsWithoutRef<"a">) {
  const address = href ?? "";
  if (address.startsWith("#")) {
    return (
      <a href={address} className="text-primary hover:underline">
        {children}
      </a>
    );
  }
  if (address === "" || (!opensExternally(address) && /^[a-z][a-z0-9+.-]*:/i.test(address))) {
    // A scheme the browser is not asked to open (irc, xmpp) or a refused address: shown, not followed.
    return (
      <span className="text-primary underline decoration-dotted underline-offset-2" title={address || undefined}>
        {children}
      </span>
    );
  }
  return (
    <a href={address} target="_blank" rel="noopener noreferrer" className="text-primary hover:underline">
      {children}
    </a>
  );
}

function Image({ src, alt }: ComponentPropsWithoutRef<"img">) {
  const address = typeof src === "string" ? src : "";
  if (imageLoads(address)) return <img src={address} alt={alt ?? ""} className="my-2 max-w-full rounded-md" />;
  // Never fetched: an image from elsewhere is drawn as a link to it, labelled with its alt text; a refused
  // address is gone, and the image is its alt text.
  return <Link href={address}>{alt || address || "image"}</Link>;
}

const components: Components = {
  p: ({ children }) => <p className="mb-3 last:mb-0">{children}</p>,
  ul: ({ children, className }) => (
    <ul className={`mb-3 ml-5 list-disc space-y-1 last:mb-0 ${className === "contains-task-list" ? "ml-1 list-none" : ""}`}>{children}</ul>
  ),
  ol: ({ children, start }) => (
    <ol start={start} className="mb-3 ml-5 list-decimal space-y-1 last:mb-0">
      {children}
    </ol>
  ),
  h1: ({ children }) => <h1 className="mb-2 mt-5 text-xl font-bold first:mt-0">{children}</h1>,
  h2: ({ children }) => <h2 className="mb-2 mt-4 text-lg font-bold first:mt-0">{children}</h2>,
  h3: ({ children }) => <h3 className="mb-2 mt-3 text-base font-bold first:mt-0">{children}</h3>,
  blockquote: ({ children }) => (
    <blockquote className="mb-3 border-l-2 border-border pl-3 italic text-text-muted last:mb-0">{children}</blockquote>
  ),
  table: ({ children }) => (
    <div className="mb-3 overflow-x-auto last:mb-0">
      <table className="border-collapse text-left">{children}</table>
    </div>
  ),
  th: ({ children, style }) => (
    <th style={style} className="border border-border bg-surface-alt px-3 py-1.5 text-left font-semibold">
      {children}
    </th>
  ),
  td: ({ children, style }) => (
    <td style={style} className="border border-border px-3 py-1.5">
      {children}
    </td>
  ),
  a: ({ href, children }) => <Link href={href}>{children}</Link>,
  img: ({ src, alt }) => <Image src={src} alt={alt} />,
  hr: () => <hr className="my-4 border-border" />,
  pre: ({ children }) => <>{children}</>,
  code: ({ node, className }) => {
    const shape = codeShape(className, nodeText(node as HastNode | undefined), node?.position !== undefined);
    if (shape.block) return <CodeBlock language={shape.language} code={shape.code} />;
    return (
      <code className="rounded border border-border bg-surface-alt px-1 py-px text-[0.85em]">{boundedRuns(shape.code)}</code>
    );
  },
};

/** A text's parse as the page keeps it: its filtered tree, the steps it is drawn in and the elements made so far; or "plain", shown as its text. */
interface Parsed {
  text: string;
  tree: Root;
  steps: Step[];
  /** The elements of each top-level node, made as they are first drawn. */
  elements: (ReactElement | undefined)[];
}
type Kept = Parsed | "plain";

/** Characters of Markdown whose parsed elements are kept at most: two of the longest messages drawn as Markdown. */
export const PARSED_KEPT_CHARS = 2 * MARKDOWN_MAX_CHARS;

/**
 * Parsed Markdown by its exact text, the least recently used first, shared by every message: the saved copy
 * of a streamed reply, drawn from the same text, takes the groups the stream already parsed.
 */
const parsedParts = new Map<string, Kept>();
let parsedChars = 0;

/** The parse kept for `text`, now the most recently used, or undefined. */
function keptParsed(text: string): Kept | undefined {
  const kept = parsedParts.get(text);
  if (kept) {
    parsedParts.delete(text);
    parsedParts.set(text, kept);
  }
  return kept;
}

function keepParsed(text: string, parsed: Kept) {
  if (parsedParts.has(text)) return;
  parsedParts.set(text, parsed);
  parsedChars += text.length;
  for (const oldest of parsedParts.keys()) {
    if (parsedChars <= PARSED_KEPT_CHARS) break;
    parsedParts.delete(oldest);
    parsedChars -= oldest.length;
  }
}

function parsedOf(text: string, tree: Root): Parsed {
  filterTree(tree, urlTransform);
  return { text, tree, steps: stepsOf(tree), elements: [] };
}

/** Parses in the page, where no worker can. */
function parsedHere(text: string): Kept {
  try {
    return parsedOf(text, parseMarkdown(text));
  } catch {
    return "plain";
  }
}

function forgetParsed(text: string) {
  if (parsedParts.delete(text)) parsedChars -= text.length;
}

/** Forgets every parsed part (tests). */
export function resetParsedMarkdown() {
  parsedParts.clear();
  parsedChars = 0;
}

function topElement(parsed: Parsed, top: number): ReactElement {
  return (parsed.elements[top] ??= <Fragment key={top}>{nodeElements(parsed.tree.children[top], components)}</Fragment>);
}

/** The elements of a parse's first `count` steps. */
function drawnElements(parsed: Parsed, count: number): ReactElement[] {
  if (count === 0) return [];
  const last = parsed.steps[count - 1];
  const elements: ReactElement[] = [];
  for (let top = 0; top < last.top; top++) elements.push(topElement(parsed, top));
  elements.push(
    last.cut.length === 0 ? topElement(parsed, last.top) : <Fragment key={last.top}>{nodeElements(parsed.tree.children[last.top], components, last.cut)}</Fragment>,
  );
  return elements;
}

/** Makes the browser lay out what was drawn, so that a step's cost can be measured. */
const layOut = () => void document.body.offsetHeight;

/**
 * One part of a message as Markdown: GFM, raw HTML shown as text, addresses filtered; its code highlighted
 * when the message's highlighting budget allows it. The text is parsed off the main thread (where a worker
 * can be made): meanwhile it is shown as it is, and so is a text the parser took too long over. Its
 * elements are drawn in steps, as many as the frame's time allows (see drawTurns), the text not drawn yet
 * shown as it is. While the text grows (a streamed reply), the elements of its earlier text stay until the
 * longer one is parsed, and what they do not show yet follows as text.
 */
const MarkdownPart = memo(function MarkdownPart({ text, highlight }: { text: string; highlight: boolean }) {
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const shown = useRef<Parsed | null>(null);
  const drawn = useRef(0);
  const tookAt = useRef<{ started: number; units: number } | null>(null);
  let kept = keptParsed(text);
  if (kept === undefined && !parsingAway()) {
    kept = parsedHere(text);
    keepParsed(text, kept);
  }
  const plain = kept === "plain" || (kept === undefined && slowToParse(text));
  if (kept !== undefined && kept !== "plain") shown.current = kept;
  if (shown.current && !text.startsWith(shown.current.text)) {
    shown.current = null;
    drawn.current = 0;
  }
  const parsed = shown.current;
  if (parsed && !plain) {
    drawn.current = Math.min(drawn.current, parsed.steps.length);
    if (drawn.current < parsed.steps.length && tookAt.current === null) {
      // What this frame's time allows is drawn at once (measured once it is laid out).
      const started = drawNow();
      let units = 0;
      while (drawn.current < parsed.steps.length && takeTurn(parsed.steps[drawn.current].units, "markdown")) units += parsed.steps[drawn.current++].units;
      if (units > 0) tookAt.current = { started, units };
    }
  }
  const pending = parsed !== null && !plain && drawn.current < parsed.steps.length;

  useLayoutEffect(() => {
    if (!tookAt.current) return;
    layOut();
    stepMeasured(tookAt.current.units, "markdown", drawNow() - tookAt.current.started);
    tookAt.current = null;
  });

  useEffect(() => {
    if (parsedParts.has(text) || !parsingAway() || slowToParse(text)) return;
    return requestParse(text, (tree, slow) => {
      if (tree) keepParsed(text, parsedOf(text, tree));
      // The worker could not load: the page parses (the console said so).
      else if (!slow && !parsingAway()) keepParsed(text, parsedHere(text));
      else keepParsed(text, "plain");
      redraw();
    });
  }, [text]);

  useEffect(() => {
    if (!pending) return;
    return waitTurns(() => {
      for (;;) {
        const current = shown.current;
        if (!current) return false;
        let count = drawn.current;
        let units = 0;
        while (count < current.steps.length && takeTurn(current.steps[count].units, "markdown")) units += current.steps[count++].units;
        if (count === drawn.current) return count < current.steps.length;
        measureStep(
          units,
          "markdown",
          () => {
            drawn.current = count;
            flushSync(redraw);
          },
          layOut,
        );
        if (count >= current.steps.length) return false;
      }
    });
  }, [pending, parsed]);

  if (plain) return <PlainText text={text.trimEnd()} />;
  const end = parsed && drawn.current > 0 ? parsed.steps[drawn.current - 1].end : 0;
  const rest = text.slice(end);
  return (
    <HighlightAllowed.Provider value={highlight}>
      {parsed && drawnElements(parsed, drawn.current)}
      {rest.trim() !== "" && (
        <div className="mb-3 whitespace-pre-wrap last:mb-0" data-unparsed="">
          <PlainParts text={rest.replace(/^\n+/, "").trimEnd()} />
        </div>
      )}
    </HighlightAllowed.Provider>
  );
});

/**
 * Model text as Markdown, within bounds: a block nested too deeply or too costly to parse is shown as its
 * plain text, and so is a whole message too large to be worth formatting. The text is cut into blocks parsed one group
 * at a time; as a reply grows, only the group it grows in is parsed again.
 */
export function MarkdownText({ text, streaming = false }: { text: string; streaming?: boolean }) {
  const scanned = useRef<BlockScan | null>(null);
  // The text of the last group parsed: while a reply grows, each of its texts is drawn once and then
  // outgrown, so it leaves the parsed parts as soon as it is no longer drawn.
  const growing = useRef<string | null>(null);
  const drawn = (groups: Group[]) => {
    if (growing.current !== null && !groups.some((group) => group.text === growing.current)) forgetParsed(growing.current);
    const last = groups[groups.length - 1];
    growing.current = last && !last.plain ? last.text : null;
  };
  if (text.length > MARKDOWN_MAX_CHARS) {
    scanned.current = null;
    drawn([]);
    return <PlainText text={text} />;
  }
  const scan = scanBlocksAfter(scanned.current, text);
  scanned.current = scan;
  const drawing = drawingOf(scan);
  drawn(drawing.plain ? [] : drawing.groups);
  if (drawing.plain) return <PlainText text={text} />;
  return <Groups groups={drawing.groups} streaming={streaming} />;
}

/** Where a group not drawn yet stands: about the height its text will take. */
function PendingGroup({ text }: { text: string }) {
  return <div data-pending="" style={{ height: `${Math.min(estimatedLines(text), 2000) * LINE_EM}em` }} />;
}

/**
 * The units of showing a group at first: plain text counts what of it can be in view, a Markdown group its
 * text as it is (its elements are drawn in steps of their own, see MarkdownPart).
 */
const firstUnits = (group: Group) => PLAIN_CHAR_UNITS * Math.min(group.text.length, 2 * PLAIN_PART_CHARS);

/**
 * How many of a message's first groups wait to be drawn. When the message is first drawn, its groups take
 * this frame's drawing time from the last one back (a message opens at its end); the others are drawn over
 * the next frames, each frame's drawing measured. A reply still arriving (`streaming`) has its last group drawn
 * at once even when the frame's time is spent: the text it grows at is never a box. Groups appended later are
 * drawn at once, and a group once drawn stays drawn.
 */
function useWaitingGroups(groups: Group[], streaming: boolean): number {
  const waiting = useRef<number | null>(null);
  const latest = useRef(groups);
  latest.current = groups;
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  /** Takes turns for the groups this frame allows; their units, 0 when none. */
  const take = () => {
    const current = latest.current;
    let count = Math.min(waiting.current ?? current.length, current.length);
    let units = 0;
    while (count > 0) {
      const group = current[count - 1];
      if (!takeTurn(firstUnits(group), "group", streaming && count === current.length)) break;
      units += firstUnits(group);
      count--;
    }
    waiting.current = count;
    return units;
  };
  if (waiting.current === null || waiting.current > groups.length) take();
  const anyWaiting = (waiting.current ?? 0) > 0;
  useEffect(() => {
    if (!anyWaiting) return;
    return waitTurns(() => {
      const before = waiting.current;
      const units = take();
      if (waiting.current !== before) measureStep(units, "group", () => flushSync(redraw), layOut);
      return (waiting.current ?? 0) > 0;
    });
  }, [anyWaiting]);
  return waiting.current ?? 0;
}

/** A message's groups: plain text, Markdown, or the place of a group still waiting for its frame. */
function Groups({ groups, streaming }: { groups: Group[]; streaming: boolean }) {
  const waiting = useWaitingGroups(groups, streaming);
  return (
    <>
      {groups.map((group, index) =>
        index < waiting ? (
          <PendingGroup key={index} text={group.text} />
        ) : group.plain ? (
          <PlainText key={index} text={group.text.trimEnd()} />
        ) : (
          <MarkdownPart key={index} text={group.text} highlight={group.highlight} />
        ),
      )}
    </>
  );
}

export interface MessageBubbleProps {
  role: string;
  content: string;
  /** Drawn under the text: the failure of the send that produced it. */
  error?: string | null;
  /** The model's text too is drawn as plain text, without Markdown. */
  plain?: boolean;
  /**
   * The text is a reply still arriving: drawn as any other (parsed off the main thread, drawn in steps), but
   * its end is drawn at once however busy the frame is.
   */
  streaming?: boolean;
}

/** One message: the user's as a plain bubble on the right, anything else as Markdown on the left. */
export const MessageBubble = memo(function MessageBubble({ role, content, error, plain = false, streaming = false }: MessageBubbleProps) {
  if (role === "user") {
    return (
      <div className="flex justify-end" data-role="user">
        <div className="max-w-[70%] whitespace-pre-wrap break-words rounded-2xl rounded-br-md bg-primary px-4 py-2.5 text-[13px] text-white">
          {content.length > PLAIN_PART_CHARS ? <PlainParts text={content} /> : boundedRuns(content)}
        </div>
      </div>
    );
  }
  if (content === "" && !error) return null;
  return (
    <div className="w-full break-words text-[13px] leading-relaxed text-text" data-role={role}>
      {content !== "" && (plain ? <PlainText text={content} /> : <MarkdownText text={content} streaming={streaming} />)}
      {error && <p className={`whitespace-pre-wrap text-danger ${content !== "" ? "mt-2" : ""}`}>{error}</p>}
    </div>
  );
});
