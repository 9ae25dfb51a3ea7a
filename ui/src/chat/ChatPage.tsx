import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useState } from "react";
import { mcpApi } from "../mcp/mcpApi";
import type { McpServerStatus } from "../mcp/types";
import { useLoadedModel } from "../server/hooks";
import { queryKeys } from "../shared/queryKeys";
import { ChatHeader } from "./ChatHeader";
import { chatApi } from "./chatApi";
import { useChatFailure } from "./chatFailures";
import { emptyLiveReply } from "./chatRules";
import { ConversationList } from "./ConversationList";
import { ConversationView, type Drafts } from "./ConversationView";
import { crashRecovery, noteOpenConversation } from "./crashRecovery";
import { useTakeAppliedProfile } from "./profiles/pendingProfileStore";
import type { ModelProfile } from "./profiles/profiles";
import { useChatSession } from "./useChatSession";
import type { ChatMessage, Conversation } from "./types";

const noConversations: Conversation[] = [];
const noMessages: ChatMessage[] = [];
const noServers: McpServerStatus[] = [];

/** The conversation list (not polled; invalidated after each change). */
export function useConversations() {
  return useQuery({ queryKey: queryKeys.conversations, queryFn: chatApi.listConversations });
}

/** The stored messages of one conversation, fetched only while one is given. */
export function useMessages(conversationId: string | null) {
  return useQuery({
    queryKey: queryKeys.messages(conversationId ?? ""),
    queryFn: () => chatApi.getMessages(conversationId ?? ""),
    enabled: conversationId !== null,
  });
}

/** The chat page: conversations on the left; the header, the conversation and the message box on the right. */
export function ChatPage() {
  const client = useQueryClient();
  const model = useLoadedModel().data ?? "";
  const conversations = useConversations().data ?? noConversations;
  const mcpServers = useQuery({ queryKey: queryKeys.mcp.servers, queryFn: mcpApi.listServers }).data ?? noServers;
  const [activeId, setActiveId] = useState<string | null>(null);
  // After a crash reload: no conversation opens by itself, and the one open when the page ended is drawn plain.
  const [recovery] = useState(crashRecovery);
  const [contextLength, setContextLength] = useState(4096);
  const [systemPrompt, setSystemPrompt] = useState("");
  const [mcpServerIds, setMcpServerIds] = useState<string[]>([]);
  const [appliedProfile, setAppliedProfile] = useState<ModelProfile | null>(null);
  // A narrow window folds the conversation list away; the header's button unfolds it over the conversation.
  const [listUnfolded, setListUnfolded] = useState(false);
  const foldList = useCallback(() => setListUnfolded(false), []);
  const unfoldList = useCallback(() => setListUnfolded(true), []);
  // What is typed in each conversation's message box, while the page is shown.
  const [drafts] = useState<Drafts>(() => new Map());
  // "Apply to Chat" on the profiles page: its prompt and context length become this chat's.
  useTakeAppliedProfile(
    useCallback((profile: ModelProfile) => {
      setSystemPrompt(profile.systemPrompt);
      setContextLength(profile.contextLength);
      setAppliedProfile(profile);
    }, []),
  );
  const messagesQuery = useMessages(activeId);
  const messages = messagesQuery.data ?? noMessages;
  const session = useChatSession(activeId, { model, systemPrompt, contextLength, mcpServerIds });

  useEffect(() => {
    if (activeId !== null && conversations.length > 0 && !conversations.some((c) => c.id === activeId)) setActiveId(null);
    else if (activeId === null && conversations.length > 0 && recovery === null) setActiveId(conversations[0].id);
  }, [conversations, activeId, recovery]);

  useEffect(() => noteOpenConversation(activeId), [activeId]);
  useEffect(() => () => noteOpenConversation(null), []);

  const newChat = useCallback(async () => {
    try {
      const created = await chatApi.createConversation(model || "unknown", systemPrompt);
      await client.invalidateQueries({ queryKey: queryKeys.conversations });
      setActiveId(created.id);
    } catch (reason) {
      console.error("Could not create a conversation:", reason);
    }
  }, [client, model, systemPrompt]);

  const deleteConversation = useCallback(
    async (id: string) => {
      try {
        await chatApi.deleteConversation(id);
      } catch (reason) {
        console.error("Could not delete the conversation:", reason);
      }
      setActiveId((current) => (current === id ? null : current));
      await client.invalidateQueries({ queryKey: queryKeys.conversations });
    },
    [client],
  );

  const toggleMcp = useCallback(
    (id: string) => setMcpServerIds((ids) => (ids.includes(id) ? ids.filter((other) => other !== id) : [...ids, id])),
    [],
  );

  // A conversation's kept failure shows when it is opened again (also after the page was left meanwhile).
  const keptFailure = useChatFailure(activeId);
  const live = useMemo(
    () => (session.live.conversationId === activeId ? session.live : { ...emptyLiveReply(activeId), error: keptFailure }),
    [session.live, activeId, keptFailure],
  );

  return (
    <div className="flex h-full min-h-0">
      <ConversationList
        conversations={conversations}
        activeId={activeId}
        onSelect={setActiveId}
        onNew={newChat}
        onDelete={deleteConversation}
        unfolded={listUnfolded}
        onFold={foldList}
      />
      <section className="flex min-w-0 flex-1 flex-col">
        <ChatHeader
          model={model}
          mcpServers={mcpServers}
          mcpServerIds={mcpServerIds}
          onToggleMcp={toggleMcp}
          contextLength={contextLength}
          systemPrompt={systemPrompt}
          onSystemPrompt={setSystemPrompt}
          appliedProfile={appliedProfile}
          onShowConversations={unfoldList}
        />
        {activeId === null ? (
          <div className="flex flex-1 flex-col items-center justify-center px-6 text-center">
            <h1 className="text-xl font-semibold text-text">Kestrune Chat</h1>
            <p className="mt-1.5 text-sm text-text-muted">
              {model ? "Create a new chat or select an existing one" : "Load a model from the Local Server page to start chatting"}
            </p>
          </div>
        ) : (
          <ConversationView
            conversationId={activeId}
            drafts={drafts}
            model={model}
            messages={messages}
            loaded={messagesQuery.isSuccess || messagesQuery.isError}
            live={live}
            sending={session.sending}
            sendingHere={session.sendingId === activeId}
            mcpCount={mcpServerIds.length}
            plain={recovery !== null && recovery.suspect === activeId}
            onSend={(text) => session.send(activeId, text)}
          />
        )}
      </section>
    </div>
  );
}
