import { type ClipboardEvent, type KeyboardEvent, memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { listenEvent } from "../shared/bridge";
import { pacedBatch } from "../shared/frameBatch";
import { Button } from "../shared/components/Button";
import { Input } from "../shared/components/Input";
import { WindowedList } from "../shared/components/WindowedList";
import { scrollViewProps } from "../shared/focus";
import { selectLogOnSelectAll } from "../shared/logSelection";
import {
  appendLines,
  copiedText,
  EMPTY_LOG,
  filterLines,
  footerText,
  type LinePoint,
  type LineTone,
  lineTone,
  type LogChunk,
  type LogLine,
  type LogStore,
  makeLines,
  MAX_CONSOLE_LINES,
} from "./consoleLines";
import { serverApi } from "./serverApi";

/** Auto-scroll stays on while the end of the log is less than this many pixels below the visible area. */
const BOTTOM_SLACK = 40;

/** A line's height in pixels until it has been drawn and measured (longer lines wrap). */
const LINE_HEIGHT = 19.5;

const chunkId = (chunk: LogChunk) => chunk.id;

const toneClass: Record<LineTone, string> = {
  danger: "text-danger",
  warning: "text-warning",
  success: "text-success",
  normal: "text-text",
};

/** One line; a row never changes once shown, so it is not rendered again when lines are added. */
const LogRow = memo(function LogRow({ line }: { line: LogLine }) {
  const tone = lineTone(line.text);
  return (
    <div data-line={line.id} className="flex gap-3">
      <span className="shrink-0 select-none text-text-muted">{line.time}</span>
      <span data-tone={tone} data-line-text="" className={`min-w-0 whitespace-pre-wrap [overflow-wrap:anywhere] ${toneClass[tone]}`}>
        {line.text}
      </span>
    </div>
  );
});

/** A chunk of lines; drawn again only when lines go into it or leave it. */
const LogChunkRows = memo(function LogChunkRows({ chunk }: { chunk: LogChunk }) {
  return chunk.lines.map((line) => <LogRow key={line.id} line={line} />);
});

/**
 * The line at a boundary of a selection in the log: a line and a character of its text; null for the log's
 * own start or end (its lines all selected, also those not drawn); undefined when the boundary is in no line.
 */
function pointAt(log: HTMLElement, node: Node, offset: number, end: boolean): LinePoint | null | undefined {
  if (node === log) return null;
  const element = node instanceof Element ? node : node.parentElement;
  const line = element?.closest<HTMLElement>("[data-line]");
  if (!line || !log.contains(line)) return undefined;
  const id = Number(line.dataset.line);
  if (node.nodeType === Node.TEXT_NODE && node.parentElement?.hasAttribute("data-line-text")) return { id, offset };
  // Before the text (in the time, or at the line's own start) or after it.
  const afterText = node === line ? offset >= line.childNodes.length : node.parentElement?.hasAttribute("data-line-text") === true;
  return end && !afterText ? { id, offset: 0 } : { id };
}

/** The live output of the local llama-server. */
export function ConsolePage() {
  const [log, setLog] = useState<LogStore>(EMPTY_LOG);
  const [autoScroll, setAutoScroll] = useState(true);
  const [filter, setFilter] = useState("");
  const logRef = useRef<HTMLDivElement>(null);
  // Set while a scroll to the end we started is under way, so its own steps do not turn auto-scroll off.
  const scrollingToEnd = useRef(false);
  const lastScrollTop = useRef(0);
  // The log's height as last reported, to tell where its end was before it changed.
  const listHeight = useRef(0);

  useEffect(() => {
    let alive = true;
    // A flood of lines is drawn at a pace that leaves the page free to answer.
    const batch = pacedBatch<string>((texts) => {
      const added = makeLines(texts.length > MAX_CONSOLE_LINES ? texts.slice(texts.length - MAX_CONSOLE_LINES) : texts);
      setLog((current) => appendLines(current, added));
    }, MAX_CONSOLE_LINES);
    serverApi.getLogs().then(
      (texts) => {
        if (!alive || texts.length === 0) return;
        batch.cancel();
        setLog(appendLines(EMPTY_LOG, makeLines(texts)));
      },
      () => {},
    );
    // Each event carries a batch of lines.
    const unlisten = listenEvent<string[]>("server-log", (event) => {
      for (const text of event.payload) batch.push(text);
    });
    return () => {
      alive = false;
      batch.cancel();
      void unlisten.then((stop) => stop(), () => {});
    };
  }, []);

  // The button glides back to the end; following new lines jumps there, since a glide per batch of lines
  // would lay out and paint the log for every frame of it, all day long on a busy server.
  const scrollToEnd = (smooth: boolean) => {
    const el = logRef.current;
    if (!el) return;
    scrollingToEnd.current = true;
    if (smooth && typeof el.scrollTo === "function") el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
    else el.scrollTop = el.scrollHeight;
  };

  // Before the frame is drawn: the list keeps the lines in view where they were while the oldest go, which
  // moves the view up; a scroll event seen before the view is back at the end would take that move for the
  // user's and turn auto-scroll off in the middle of a busy log.
  useLayoutEffect(() => {
    if (autoScroll) scrollToEnd(false);
  }, [log, autoScroll]);

  const onScroll = () => {
    const el = logRef.current;
    if (!el) return;
    const nearEnd = el.scrollHeight - el.scrollTop - el.clientHeight < BOTTOM_SLACK;
    const movingDown = el.scrollTop >= lastScrollTop.current;
    lastScrollTop.current = el.scrollTop;
    if (nearEnd) {
      scrollingToEnd.current = false;
      setAutoScroll(true);
    } else if (scrollingToEnd.current && movingDown) {
      // Still on the way down to the end.
    } else {
      scrollingToEnd.current = false;
      setAutoScroll(false);
    }
  };

  const shown = useMemo(() => filterLines(log, filter), [log, filter]);

  // Ctrl+A selects the log's lines, not the page; copying a selection in the log copies its lines also
  // where they are not drawn.
  const onKeyDown = (event: KeyboardEvent) => selectLogOnSelectAll(event, logRef.current);
  const onCopy = (event: ClipboardEvent) => {
    const box = logRef.current;
    const selection = document.getSelection();
    if (!box || !selection || selection.isCollapsed || selection.rangeCount !== 1 || shown.count === 0) return;
    const range = selection.getRangeAt(0);
    const from = pointAt(box, range.startContainer, range.startOffset, false);
    const to = pointAt(box, range.endContainer, range.endOffset, true);
    if (from === undefined || to === undefined) return;
    event.preventDefault();
    event.clipboardData.setData("text/plain", copiedText(shown, from, to));
  };

  return (
    <div className="mx-auto flex h-full w-full max-w-6xl flex-col px-8 pb-6 pt-7">
      <header className="flex flex-wrap items-center justify-between gap-4">
        <h1 className="text-xl font-semibold tracking-tight text-text">Console</h1>
        <div className="flex items-center gap-2">
          <Input
            aria-label="Filter logs"
            placeholder="Filter logs..."
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            className="w-56 min-w-0"
          />
          <Button className="whitespace-nowrap" onClick={() => setLog(EMPTY_LOG)}>
            Clear
          </Button>
          <Button
            variant={autoScroll ? "primary" : "secondary"}
            className="whitespace-nowrap"
            aria-pressed={autoScroll}
            onClick={() => {
              setAutoScroll(true);
              scrollToEnd(true);
            }}
          >
            Auto-scroll {autoScroll ? "on" : "off"}
          </Button>
        </div>
      </header>

      <div className="mt-5 flex min-h-0 flex-1 flex-col overflow-hidden rounded-xl border border-border bg-surface-alt">
        <div
          ref={logRef}
          data-testid="console-log"
          {...scrollViewProps("Console output")}
          data-key-scroll
          onScroll={onScroll}
          onKeyDown={onKeyDown}
          onCopy={onCopy}
          className="min-h-[12rem] flex-1 overflow-y-auto px-4 py-3 font-mono text-xs leading-relaxed focus-visible:outline-offset-[-2px]"
        >
          {shown.count === 0 ? (
            <div className="flex h-full flex-col items-center justify-center gap-1 py-12 text-center font-sans">
              <p className="text-sm font-medium text-text">No log output yet</p>
              <p className="text-xs text-text-muted">Load a model from the Local Server page to see logs here</p>
            </div>
          ) : (
            <WindowedList
              items={shown.chunks}
              itemKey={chunkId}
              renderItem={(chunk) => <LogChunkRows chunk={chunk} />}
              estimateSize={(row) => shown.chunks[row].lines.length * LINE_HEIGHT}
              scrollRef={logRef}
              overscan={1}
              onHeightChange={(height) => {
                // Lines measured taller than guessed move the end; stay on it, if the view was at the end
                // before (a key may have moved it up a moment ago, before auto-scroll has heard of it).
                const el = logRef.current;
                const grown = height - listHeight.current;
                listHeight.current = height;
                if (autoScroll && el && el.scrollHeight - grown - el.scrollTop - el.clientHeight < BOTTOM_SLACK) el.scrollTop = el.scrollHeight;
              }}
            />
          )}
        </div>
        <footer className="flex items-center justify-between gap-4 border-t border-border px-4 py-2 text-xs text-text-muted">
          <span data-testid="console-footer">{footerText(shown.count, log.count, filter)}</span>
          <span>llama.cpp server output</span>
        </footer>
      </div>
    </div>
  );
}
