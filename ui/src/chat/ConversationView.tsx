import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { Button } from "../shared/components/Button";
import { focusLost, scrollViewProps, scrollViewRing } from "../shared/focus";
import { useBoundedPaste } from "../shared/pasteBound";
import { serverApi } from "../server/serverApi";
import { cleanCompletion, OPTIMIZE_INSTRUCTION, type LiveReply } from "./chatRules";
import { MessageBubble } from "./render/MessageBubble";
import { keepPlace, noteAnchor, SKIP_ATTRIBUTE, type AnchorPoint } from "./scrollAnchor";
import { ToolCallList } from "./ToolCallList";
import type { ChatMessage } from "./types";

/** A message box's text and, after "Optimize" replaced it, the text it replaced (until the next edit). */
export interface Draft {
  text: string;
  replaced: string | null;
}

/** The drafts of the page's conversations, by conversation id. */
export type Drafts = Map<string, Draft>;

const noDraft: Draft = { text: "", replaced: null };

export interface ConversationViewProps {
  /** The active conversation. */
  conversationId: string;
  /** Where the message box keeps each conversation's draft; the view reads and writes its own. */
  drafts: Drafts;
  /** The loaded model's name; empty when none is loaded. */
  model: string;
  messages: ChatMessage[];
  /** The stored messages have been read (the empty state waits for them). */
  loaded?: boolean;
  /** The running reply of this conversation (streamed text, tool calls, speed, failure). */
  live: LiveReply;
  /** A send runs for this conversation. */
  sendingHere: boolean;
  /** A send runs for any conversation. */
  sending: boolean;
  /** How many MCP servers are switched on for the chat. */
  mcpCount: number;
  /** The stored messages are drawn as plain text (this conversation was open when the page crashed). */
  plain?: boolean;
  /** Sends the text; resolves once the send has ended. */
  onSend: (text: string) => Promise<boolean>;
}

const BOX_MAX_HEIGHT = 200;
/** How long the view's scroll rests before earlier messages are drawn. */
const SCROLL_REST_MS = 120;
/** A long conversation opens with its latest messages drawn; earlier ones come as the reader nears the top, this many at a time. */
export const MESSAGES_PER_PAGE = 20;

export const PLAIN_AFTER_CRASH_TEXT =
  "Shown as plain text: this conversation was open when the page crashed.";

/** Text above the first drawn message while earlier ones are not drawn yet. */
export const earlierMessagesText = (count: number) => `${count} earlier messages: scroll up to read them`;

const StoredMessages = memo(function StoredMessages({ messages, shown, plain }: { messages: ChatMessage[]; shown: number; plain: boolean }) {
  const first = Math.max(0, messages.length - shown);
  return (
    <>
      {first > 0 && (
        <p className="text-center text-xs text-text-muted" {...{ [SKIP_ATTRIBUTE]: "" }}>
          {earlierMessagesText(first)}
        </p>
      )}
      {messages.slice(first).map((message) => (
        <MessageBubble key={message.id} role={message.role} content={message.content} plain={plain} />
      ))}
    </>
  );
});

function EmptyState({ model, mcpCount }: { model: string; mcpCount: number }) {
  let hint = "Load a model from the Local Server page first";
  if (model && mcpCount > 0) hint = `${mcpCount} MCP server(s) connected. Type a message below.`;
  else if (model) hint = "Type a message below to begin";
  return (
    <div className="flex flex-1 flex-col items-center justify-center py-20 text-center">
      <p className="text-base font-semibold text-text">Start a conversation</p>
      <p className="mt-1 text-sm text-text-muted">{hint}</p>
    </div>
  );
}

/** The messages of the active conversation, the running reply and the message box. */
export function ConversationView(props: ConversationViewProps) {
  const { conversationId, drafts, model, messages, loaded = true, live, sendingHere, sending, mcpCount, plain = false, onSend } = props;
  // The box shows the active conversation's draft; every change is kept in `drafts` as well, so a
  // conversation opened again shows what was typed in it, and an answer of "Optimize" that comes after the
  // user moved on lands in the draft of the conversation it was asked for.
  const [draft, setDraft] = useState(() => ({ id: conversationId, ...(drafts.get(conversationId) ?? noDraft) }));
  let shownDraft = draft;
  if (draft.id !== conversationId) {
    shownDraft = { id: conversationId, ...(drafts.get(conversationId) ?? noDraft) };
    setDraft(shownDraft);
  }
  const input = shownDraft.text;
  const activeId = useRef(conversationId);
  activeId.current = conversationId;
  const putDraft = useCallback(
    (id: string, next: Draft) => {
      if (next.text === "" && next.replaced === null) drafts.delete(id);
      else drafts.set(id, next);
      if (id === activeId.current) setDraft({ id, ...next });
    },
    [drafts],
  );
  const [optimizing, setOptimizing] = useState(false);
  /** Why the last Optimize failed; cleared by the next one and by editing the message. */
  const [optimizeError, setOptimizeError] = useState<string | null>(null);
  const box = useRef<HTMLTextAreaElement>(null);
  // A paste or drop past what the box takes is cut where it arrives, with a note under the box.
  const pasted = useBoundedPaste();
  const clearPasteNote = pasted.clearNote;
  useEffect(clearPasteNote, [conversationId, clearPasteNote]);
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const end = useRef<HTMLDivElement>(null);
  // The view keeps its end in view, from the opening of a conversation and from each send, until the user
  // scrolls (by wheel, touch, pointer or keys); a reply arriving does not take the reader back down.
  const following = useRef(true);
  const conversationKey = messages[0]?.conversation_id ?? "";
  // How many of the latest stored messages are drawn; more come as the reader nears the top.
  const [history, setHistory] = useState({ key: conversationKey, shown: MESSAGES_PER_PAGE });
  let shown = history.shown;
  if (history.key !== conversationKey) {
    shown = MESSAGES_PER_PAGE;
    setHistory({ key: conversationKey, shown });
  }
  const earlier = Math.max(0, messages.length - shown);
  useEffect(() => {
    following.current = true;
  }, [conversationKey]);
  useEffect(() => {
    if (sendingHere) following.current = true;
  }, [sendingHere]);
  // While a reply arrives the view jumps to its end: a glide would pass over, and lay out, all that came.
  const behavior = useRef<ScrollBehavior>("smooth");
  behavior.current = sendingHere ? "auto" : "smooth";
  const followEnd = () => {
    if (following.current) end.current?.scrollIntoView?.({ behavior: behavior.current, block: "end" });
  };

  useEffect(followEnd, [messages, live.text, live.toolCalls, live.error]);

  // Where the reader is, while they are not following the end: the element at the view's top.
  const anchor = useRef<AnchorPoint[]>([]);
  const noteReaderPlace = () => {
    if (scroller.current && content.current) anchor.current = following.current ? [] : noteAnchor(scroller.current, content.current);
  };
  // Earlier messages are drawn once the reader is within a view (at least 400 pixels) of the top, and while
  // the drawn ones do not fill the view.
  const earlierRef = useRef(earlier);
  earlierRef.current = earlier;
  const wantEarlier = () => {
    const element = scroller.current;
    if (!element || earlierRef.current === 0) return false;
    if (element.clientHeight > 0 && element.scrollHeight <= element.clientHeight) return true;
    return !following.current && element.scrollTop < Math.max(element.clientHeight, 400);
  };
  const drawEarlier = () => {
    if (!wantEarlier()) return;
    // Counted from what is drawn now: several scroll events before the next draw ask for one page only.
    const next = Math.min(messages.length, shown + MESSAGES_PER_PAGE);
    setHistory((current) => (current.key === conversationKey && current.shown < next ? { ...current, shown: next } : current));
  };
  const drawEarlierRef = useRef(drawEarlier);
  drawEarlierRef.current = drawEarlier;
  // Content that changes above the reader (earlier messages drawn, parts laid out as they come into view)
  // leaves the element they read where it was.
  const holdPlace = () => {
    if (following.current) followEnd();
    else if (scroller.current) keepPlace(scroller.current, anchor.current);
  };
  useLayoutEffect(() => {
    holdPlace();
    drawEarlierRef.current();
  }, [shown]);

  // Long text is laid out only as it comes into view, so heights change after the scroll began: while
  // following, every change of the content's height scrolls to the end again; otherwise the reader's place
  // is kept.
  useEffect(() => {
    const element = content.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      holdPlace();
      drawEarlierRef.current();
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  // The box is disabled while a reply arrives, which drops its focus: when the send ends the focus comes back
  // to it, unless the user meanwhile put it somewhere else, or took the view (a press in it, a key that moves
  // it), where their next keys then belong.
  const tookView = useRef(false);
  const wasSending = useRef(sending);
  useEffect(() => {
    const ended = wasSending.current && !sending;
    wasSending.current = sending;
    if (sending) tookView.current = false;
    const active = document.activeElement;
    if (ended && !tookView.current && (active === null || active === document.body)) box.current?.focus();
  }, [sending]);
  const stopFollowing = () => {
    following.current = false;
  };
  const takeView = () => {
    following.current = false;
    tookView.current = true;
  };
  // Earlier messages come in once the scroll has rested: a glide (keys, wheel) that is still under way heads
  // for a fixed offset and would carry the reader past their place.
  const restTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(restTimer.current), []);
  const onScroll = () => {
    noteReaderPlace();
    clearTimeout(restTimer.current);
    restTimer.current = setTimeout(() => drawEarlierRef.current(), SCROLL_REST_MS);
  };
  // Keys scroll the view wherever the focus is, but for a text field.
  useEffect(() => {
    const scrolling = new Set(["PageUp", "PageDown", "ArrowUp", "ArrowDown", "Home", " "]);
    const onKey = (event: globalThis.KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      if (target?.closest("textarea, input, [contenteditable]")) return;
      // End goes to the end, and stays there as the reply grows.
      if (event.key === "End") {
        following.current = true;
        tookView.current = true;
        followEnd();
      } else if (scrolling.has(event.key)) takeView();
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, []);

  // The box grows with its text up to BOX_MAX_HEIGHT. The web view lays a text field out whole each time its
  // height is asked, so a longer text that the box already shows at full height or that fits asks once; only
  // a shorter text (or a new width) lets the box shrink, by asking again at no height.
  const fittedLength = useRef(0);
  const fitBox = (mayShrink = true) => {
    const element = box.current;
    if (!element) return;
    if (!mayShrink) {
      if (element.scrollHeight <= element.clientHeight || element.clientHeight >= BOX_MAX_HEIGHT) return;
    } else element.style.height = "auto";
    element.style.height = `${Math.min(element.scrollHeight, BOX_MAX_HEIGHT)}px`;
  };
  useLayoutEffect(() => {
    fitBox(input.length < fittedLength.current);
    fittedLength.current = input.length;
  }, [input]);
  // A narrower box wraps its text into more lines: it grows with them.
  useEffect(() => {
    const element = box.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    let width = element.clientWidth;
    const observer = new ResizeObserver(() => {
      if (element.clientWidth === width) return;
      width = element.clientWidth;
      fitBox();
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const blank = input.trim() === "";
  const blocked = !model || blank || sending || optimizing;

  const send = () => {
    if (blocked) return;
    const text = input;
    putDraft(conversationId, noDraft);
    setOptimizeError(null);
    pasted.clearNote();
    void onSend(text);
  };

  const optimize = async () => {
    const text = input.trim();
    if (blocked) return;
    const id = conversationId;
    setOptimizing(true);
    setOptimizeError(null);
    try {
      const answer = await serverApi.complete(
        [
          { role: "system", content: OPTIMIZE_INSTRUCTION },
          { role: "user", content: text },
        ],
        0.4,
        1024,
      );
      const rewritten = cleanCompletion(answer);
      // What the box holds now stays recoverable (Ctrl+Z or "Undo") until the next edit.
      if (rewritten !== "") putDraft(id, { text: rewritten, replaced: (drafts.get(id) ?? noDraft).text });
    } catch (reason) {
      console.error("Optimization failed:", reason);
      setOptimizeError(String(reason));
    } finally {
      setOptimizing(false);
      // The pressed button was disabled meanwhile: the keys go back to the text it rewrote.
      if (focusLost()) box.current?.focus();
    }
  };

  const undoOptimize = () => {
    if (shownDraft.replaced === null) return;
    putDraft(conversationId, { text: shownDraft.replaced, replaced: null });
    box.current?.focus();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    const undoKey = (event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey && event.key.toLowerCase() === "z";
    if (undoKey && shownDraft.replaced !== null) {
      event.preventDefault();
      undoOptimize();
    } else if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      send();
    }
  };

  const streaming = live.text !== "" || live.toolCalls.length > 0;
  const empty = loaded && messages.length === 0 && live.text === "" && !live.error && !sendingHere;

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div
        ref={scroller}
        {...scrollViewProps("Chat history")}
        data-key-scroll
        className={`min-h-0 flex-1 overflow-y-auto ${scrollViewRing}`}
        data-testid="conversation-scroll"
        onScroll={onScroll}
        onWheel={stopFollowing}
        onPointerDown={takeView}
        onTouchStart={stopFollowing}
      >
        <div ref={content} className="mx-auto flex min-h-full w-full max-w-3xl flex-col gap-4 px-6 py-6" data-testid="conversation">
          {empty ? (
            <EmptyState model={model} mcpCount={mcpCount} />
          ) : (
            <>
              {plain && <p className="text-center text-xs text-text-muted">{PLAIN_AFTER_CRASH_TEXT}</p>}
              <StoredMessages key={conversationKey} messages={messages} shown={shown} plain={plain} />
              {live.toolCalls.length > 0 && <ToolCallList calls={live.toolCalls} />}
              {(live.text !== "" || live.error) && <MessageBubble role="assistant" content={live.text} error={live.error} streaming />}
              {sendingHere && !streaming && (
                <div className="w-fit animate-pulse rounded-2xl bg-surface-alt px-4 py-2.5 text-[13px] text-text-muted">Thinking...</div>
              )}
              {live.speed !== null && (
                <p className="text-[11px] text-text-muted" data-testid="speed">
                  {live.speed.toFixed(1)} tokens/sec
                </p>
              )}
            </>
          )}
          <div ref={end} />
        </div>
      </div>
      <div className="shrink-0 border-t border-border bg-surface px-6 py-3">
        {shownDraft.replaced !== null && (
          <div className="mx-auto mb-1.5 flex w-full max-w-3xl items-center gap-1.5 text-xs text-text-muted">
            <span>Optimize rewrote your message.</span>
            <Button variant="ghost" size="sm" title="Bring back the text Optimize replaced (Ctrl+Z)" onClick={undoOptimize} className="h-6 px-2">
              Undo
            </Button>
          </div>
        )}
        <div className="mx-auto flex w-full max-w-3xl items-end gap-2">
          <textarea
            ref={box}
            rows={1}
            value={input}
            disabled={!model || sending}
            placeholder={model ? "Type a message..." : "No model loaded"}
            onChange={(event) => {
              putDraft(conversationId, { text: event.target.value, replaced: null });
              setOptimizeError(null);
            }}
            onPaste={pasted.onPaste}
            onDrop={pasted.onDrop}
            onInput={pasted.clearNote}
            onKeyDown={onKeyDown}
            style={{ maxHeight: BOX_MAX_HEIGHT }}
            className="min-h-[38px] flex-1 resize-none overflow-y-auto rounded-lg border border-border bg-surface-alt px-3 py-2 text-sm text-text placeholder:text-text-muted/70 focus:border-primary focus:outline-none focus:ring-2 focus:ring-primary/25 disabled:opacity-50"
          />
          <Button title="Rewrite your message to get a better response" disabled={blocked} onClick={() => void optimize()} className="h-[38px]">
            {optimizing ? "Optimizing..." : "Optimize"}
          </Button>
          <Button variant="primary" disabled={blocked} onClick={send} className="h-[38px] min-w-[64px]">
            {sending ? "..." : "Send"}
          </Button>
        </div>
        {pasted.note !== null && (
          <p role="status" data-testid="paste-note" className="mx-auto mt-2 w-full max-w-3xl break-words text-xs text-text-muted">
            {pasted.note}
          </p>
        )}
        {optimizeError !== null && (
          <p role="alert" className="mx-auto mt-2 w-full max-w-3xl break-words text-xs text-danger">
            Optimization failed: {optimizeError}
          </p>
        )}
      </div>
    </div>
  );
}
