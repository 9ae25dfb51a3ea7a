import { invokeCommand } from "../shared/bridge";
import type { StreamSampling } from "./chatRules";
import type { ChatMessage, Conversation, LLMMessage } from "./types";

/** Commands of the conversation store and the streaming chat. */
export const chatApi = {
  listConversations: () => invokeCommand<Conversation[]>("list_conversations"),
  createConversation: (model: string, systemPrompt: string) =>
    invokeCommand<Conversation>("create_conversation", { model, systemPrompt }),
  deleteConversation: (id: string) => invokeCommand<null>("delete_conversation", { id }),
  updateTitle: (id: string, title: string) => invokeCommand<null>("update_conversation_title", { id, title }),
  getMessages: (conversationId: string) => invokeCommand<ChatMessage[]>("get_messages", { conversationId }),
  saveMessage: (conversationId: string, role: string, content: string) =>
    invokeCommand<ChatMessage>("save_message", { conversationId, role, content }),
  /**
   * Streams an answer as "chat-stream" events; resolves with the whole answer text. With `saveReply` the core
   * stores the reply in the conversation when the stream ends, whatever became of the page meanwhile (what
   * came of a failed one too, marked as cut off), so the caller only reads it back. The sampling fields go
   * over only when given (`topP`, `topK`, `maxTokens`).
   */
  stream: (
    conversationId: string,
    model: string,
    messages: LLMMessage[],
    temperature?: number,
    numCtx?: number,
    mcpServerIds?: string[],
    saveReply = false,
    sampling?: StreamSampling,
  ) =>
    invokeCommand<string>("chat_stream", {
      conversationId,
      model,
      messages,
      temperature: temperature ?? null,
      numCtx: numCtx ?? null,
      mcpServerIds: mcpServerIds ?? [],
      ...(saveReply ? { saveReply: true } : {}),
      ...sampling,
    }),
};
