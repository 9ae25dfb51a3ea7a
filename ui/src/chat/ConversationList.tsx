import { memo } from "react";
import { ContextMenuArea } from "../shared/contextMenu";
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
}

/** The stored conversations, most recently changed first, with "+ New Chat" above them. */
export const ConversationList = memo(function ConversationList({ conversations, activeId, onSelect, onNew, onDelete }: ConversationListProps) {
  return (
    <aside className="flex w-64 shrink-0 flex-col border-r border-border bg-surface-alt/40">
      <div className="p-3">
        <Button variant="primary" className="w-full" onClick={onNew}>
          + New Chat
        </Button>
      </div>
      <nav aria-label="Conversations" className="min-h-0 flex-1 overflow-y-auto px-2 pb-3">
        {conversations.length === 0 && <p className="px-2 py-6 text-center text-xs text-text-muted">No conversations yet</p>}
        <WindowedList
          items={conversations}
          itemKey={conversationId}
          estimateSize={ROW_HEIGHT}
          gap={ROW_GAP}
          revealKey={activeId}
          renderItem={(conversation) => {
            const active = conversation.id === activeId;
            return (
              <ContextMenuArea items={[{ label: "Delete", danger: true, onClick: () => onDelete(conversation.id) }]}>
                <button
                  type="button"
                  title={conversation.title}
                  aria-current={active ? "true" : undefined}
                  onClick={() => onSelect(conversation.id)}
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
