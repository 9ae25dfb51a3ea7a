import { describe, expect, it } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { chatApi } from "./chatApi";

const messages = [{ role: "user", content: "Hello" }];

// Each method, the command it sends and the argument keys the core reads; optional ones go over as null,
// the server id list as an empty list.
const calls: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["listConversations", () => chatApi.listConversations(), "list_conversations", {}],
  ["createConversation", () => chatApi.createConversation("m.gguf", ""), "create_conversation", { model: "m.gguf", systemPrompt: "" }],
  ["deleteConversation", () => chatApi.deleteConversation("c1"), "delete_conversation", { id: "c1" }],
  ["updateTitle", () => chatApi.updateTitle("c1", "Trip plans"), "update_conversation_title", { id: "c1", title: "Trip plans" }],
  ["getMessages", () => chatApi.getMessages("c1"), "get_messages", { conversationId: "c1" }],
  ["saveMessage", () => chatApi.saveMessage("c1", "user", "Hi"), "save_message", { conversationId: "c1", role: "user", content: "Hi" }],
  [
    "stream with every setting",
    () => chatApi.stream("c1", "m.gguf", messages, 0, 8192, ["s1"]),
    "chat_stream",
    { conversationId: "c1", model: "m.gguf", messages, temperature: 0, numCtx: 8192, mcpServerIds: ["s1"] },
  ],
  [
    "stream whose reply the core saves",
    () => chatApi.stream("c1", "m.gguf", messages, undefined, undefined, undefined, true),
    "chat_stream",
    { conversationId: "c1", model: "m.gguf", messages, temperature: null, numCtx: null, mcpServerIds: [], saveReply: true },
  ],
  [
    "stream with sampling fields",
    () => chatApi.stream("c1", "m.gguf", messages, 0.7, 4096, [], false, { topP: 0.5, maxTokens: 300 }),
    "chat_stream",
    { conversationId: "c1", model: "m.gguf", messages, temperature: 0.7, numCtx: 4096, mcpServerIds: [], topP: 0.5, maxTokens: 300 },
  ],
  [
    "stream without settings",
    () => chatApi.stream("c1", "m.gguf", messages),
    "chat_stream",
    { conversationId: "c1", model: "m.gguf", messages, temperature: null, numCtx: null, mcpServerIds: [] },
  ],
];

describe("chatApi", () => {
  it.each(calls)("%s", async (_method, call, command, args) => {
    const { host } = installFakeHost(async () => null);
    await call();
    expect(host.invoke.mock.calls).toEqual([[command, args]]);
  });
});
