import { type KeyboardEvent as ReactKeyboardEvent, memo, useCallback, useEffect, useRef, useState } from "react";
import { ContextMenuArea } from "../shared/contextMenu";
import { onLayer } from "../shared/layers";
import { Button } from "../shared/components/Button";
import { WindowedList } from "../shared/components/WindowedList";
import type { Conversation } from "./types";

/** A row's height and the space between rows, in pixels. */
const ROW_HEIGHT = 36;
const ROW_GAP = 2;

const conversationId = (conversation: Conversation) => conversation.id;

export interface ConversationListProps {
  conversations: Conversation[];
  activeId: string | null;
  onSelect: (id: string) => void;
  onNew: () => void;
  onDelete: (id: string) => void;
  /** In a narrow window, where the list is folded away: whether it is unfolded over the conversation. */
  unfolded?: boolean;
  /** Folds the unfolded list again. */
  onFold?: () => void;
}

/** The width from which the list stands beside the conversation; below it, it folds away. */
const FOLD_QUERY = "(min-width: 1024px)";
const folding = () => typeof window.matchMedia === "function" && !window.matchMedia(FOLD_QUERY).matches;

/** The stored conversations, most recently changed first, with "+ New Chat" above them. */
export const ConversationList = memo(function ConversationList({
  conversations,
  activeId,
  onSelect,
  onNew,
  onDelete,
  unfolded = false,
  onFold,
}: ConversationListProps) {
  const panel = useRef<HTMLElement>(null);
  // Unfolded over the conversation, the list takes the focus; Escape, a press outside it or a choice folds it.
  useEffect(() => {
    if (!unfolded || !folding()) return;
    const element = panel.current;
    const opener = document.activeElement;
    // Once the list has drawn its rows in the room it now has (two frames: its size, then its rows).
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() =>
        (element?.querySelector<HTMLElement>('[aria-current="true"]') ?? element?.querySelector<HTMLElement>("button"))?.focus(),
      );
    });
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented) {
        if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
        onFold?.();
      }
    };
    const onMouseDown = (event: MouseEvent) => {
      if (element && event.target instanceof Node && !element.contains(event.target) && !(event.target as Element).closest?.('[role="menu"]')) onFold?.();
    };
    document.addEventListener("keydown", onKeyDown);
    document.addEventListener("mousedown", onMouseDown);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener("keydown", onKeyDown);
      document.removeEventListener("mousedown", onMouseDown);
    };
  }, [unfolded, onFold]);
  const select = (id: string) => {
    onSelect(id);
    if (folding()) onFold?.();
  };
  // After "+ New Chat" the focus goes to the new conversation's row once it is the active one and drawn.
  const awaitingNew = useRef(false);
  const [focusId, setFocusId] = useState<string | null>(null);
  useEffect(() => {
    if (!awaitingNew.current || activeId === null) return;
    awaitingNew.current = false;
    setFocusId(activeId);
  }, [activeId]);
  const takeFocus = useCallback((row: HTMLButtonElement | null) => {
    if (!row) return;
    row.focus();
    setFocusId(null);
  }, []);
  const newChat = () => {
    awaitingNew.current = true;
    onNew();
  };

  // The rows are one Tab stop: the row last focused, else the active one, else the first. Up and Down, Home
  // and End move the focus between rows (bringing a row not drawn yet into view first); Enter opens one.
  const [rovingId, setRovingId] = useState<string | null>(null);
  const stopId = conversations.some((c) => c.id === rovingId) ? rovingId : (activeId ?? conversations[0]?.id ?? null);
  // The row the keys moved to stays the one kept in view until another conversation opens.
  const [keyedId, setKeyedId] = useState<string | null>(null);
  useEffect(() => setKeyedId(null), [activeId]);
  const onRowKeys = (event: ReactKeyboardEvent<HTMLElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const from = (event.target as HTMLElement).closest<HTMLElement>("[data-conversation]")?.dataset.conversation;
    const at = conversations.findIndex((c) => c.id === from);
    if (at < 0) return;
    const last = conversations.length - 1;
    const to = { ArrowDown: Math.min(at + 1, last), ArrowUp: Math.max(at - 1, 0), Home: 0, End: last }[event.key];
    if (to === undefined) return;
    // Taken before the list's own keys, which would scroll it by Home and End.
    event.preventDefault();
    const id = conversations[to].id;
    setRovingId(id);
    setKeyedId(id);
    setFocusId(id);
  };

  return (
    <aside
      ref={panel}
      aria-label="Conversation list"
      style={unfolded ? onLayer("panel") : undefined}
      className={`w-64 shrink-0 flex-col border-r border-border lg:static lg:flex lg:bg-surface-alt/40 lg:shadow-none ${
        unfolded ? "absolute inset-y-0 left-0 flex bg-surface-alt shadow-2xl shadow-black/40" : "hidden"
      }`}
    >
      <div className="p-3">
        <Button variant="primary" className="w-full" onClick={newChat}>
          + New Chat
        </Button>
      </div>
      <nav aria-label="Conversations" className="min-h-0 flex-1 overflow-y-auto px-2 pb-3" onKeyDownCapture={onRowKeys}>
        {conversations.length === 0 && <p className="px-2 py-6 text-center text-xs text-text-muted">No conversations yet</p>}
        <WindowedList
          items={conversations}
          itemKey={conversationId}
          estimateSize={ROW_HEIGHT}
          gap={ROW_GAP}
          revealKey={keyedId ?? activeId}
          renderItem={(conversation) => {
            const active = conversation.id === activeId;
            return (
              <ContextMenuArea items={[{ label: "Delete", danger: true, onClick: () => onDelete(conversation.id) }]}>
                <button
                  ref={conversation.id === focusId ? takeFocus : undefined}
                  type="button"
                  data-conversation={conversation.id}
                  tabIndex={conversation.id === stopId ? 0 : -1}
                  onFocus={() => setRovingId(conversation.id)}
                  title={conversation.title}
                  aria-current={active ? "true" : undefined}
                  onClick={() => select(conversation.id)}
                  className={`block w-full truncate rounded-md px-2.5 py-2 text-left text-[13px] transition-colors ${
                    active ? "bg-primary/15 font-medium text-primary" : "text-text hover:bg-surface-hover"
                  }`}
                >
                  {conversation.title}
                </button>
              </ContextMenuArea>
            );
          }}
        />
      </nav>
    </aside>
  );
});
