import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import { ContextMenuProvider } from "../shared/contextMenu";
import { queryClientOptions } from "../shared/queryClient";
import { installFakeHost } from "../test/fakeHost";
import { chatFailures } from "./chatFailures";
import { ChatPage } from "./ChatPage";
import { resetCrashRecovery } from "./crashRecovery";
import { applyProfileToChat } from "./profiles/pendingProfileStore";
import { prePromptStore } from "./prePromptStore";
import { loadSamplingSettings, samplingSettingsStore } from "./samplingSettingsStore";
import type { ChatMessage, ChatStreamEvent, Conversation } from "./types";

const conversation = (id: string, title: string): Conversation => ({
  id,
  title,
  model: "m.gguf",
  system_prompt: "",
  created_at: "2026-01-01T00:00:00+00:00",
  updated_at: "2026-01-01T00:00:00+00:00",
});

const text = (conversationId: string, content: string): ChatStreamEvent => ({
  conversation_id: conversationId,
  content,
  done: false,
  tokens_per_second: null,
});

type Answer = (args: Record<string, unknown>) => unknown;

/**
 * A core with a conversation store in memory; `overrides` answer single commands. Like the real one,
 * `chat_stream` with `saveReply` stores its reply itself.
 */
function fakeCore(conversations: Conversation[], overrides: Record<string, Answer> = {}) {
  const messages: ChatMessage[] = [];
  let serial = 0;
  const calls: Array<[string, Record<string, unknown>]> = [];
  const store = (conversationId: unknown, role: string, content: string) => {
    const message = {
      id: `m${++serial}`,
      conversation_id: String(conversationId),
      role,
      content,
      created_at: String(serial).padStart(4, "0"),
    };
    messages.push(message);
    return message;
  };
  const commands: Record<string, Answer> = {
    server_loaded_model: () => "models/m.gguf",
    list_mcp_servers: () => [],
    list_conversations: () => conversations,
    get_messages: (args) => messages.filter((m) => m.conversation_id === args.conversationId),
    save_message: (args) => store(args.conversationId, String(args.role), String(args.content)),
    chat_stream: (args) => {
      if (args.saveReply === true) store(args.conversationId, "assistant", "Hello there");
      return "Hello there";
    },
    server_complete: () => '"Greeting Chat"',
    server_get_config: () => ({ port: 8080, n_gpu_layers: 99, ctx_size: 8192, flash_attention: true, n_parallel: null, cache_type_k: "q8_0", cache_type_v: "q8_0" }),
    update_conversation_title: () => null,
    delete_conversation: (args) => {
      conversations.splice(conversations.findIndex((c) => c.id === args.id), 1);
      return null;
    },
    ...overrides,
  };
  const fake = installFakeHost(async (name, args) => {
    calls.push([name, args]);
    const answer = commands[name];
    if (!answer) throw `Command ${name} not found`;
    return answer(args);
  });
  return { ...fake, calls, messages, store, sent: () => calls.map(([name]) => name).filter((name) => !/^(server_loaded_model|server_get_config|list_)/.test(name)) };
}

function renderPage() {
  const client = new QueryClient({ ...queryClientOptions, defaultOptions: { queries: { ...queryClientOptions.defaultOptions.queries, retry: false } } });
  return render(
    <QueryClientProvider client={client}>
      <ContextMenuProvider>
        <ChatPage />
      </ContextMenuProvider>
    </QueryClientProvider>,
  );
}

async function typeAndEnter(value: string) {
  const box = await screen.findByPlaceholderText("Type a message...");
  fireEvent.change(box, { target: { value } });
  fireEvent.keyDown(box, { key: "Enter" });
}

beforeEach(() => {
  window.localStorage.clear();
  delete window.__kestrune_reloaded_after_crash;
  resetCrashRecovery();
  prePromptStore.setState({ prePrompt: "" });
  chatFailures.setState({ failures: {} });
});

describe("ChatPage", () => {
  it("sends in order: save, read back, stream with the system message (the core saves the reply), then one title request", async () => {
    prePromptStore.setState({ prePrompt: "Be brief." });
    const core = fakeCore([conversation("c1", "New Chat")]);
    renderPage();
    // The first page of the file also loads the page's modules: slow on a busy machine.
    await screen.findByText("Start a conversation");
    expect(screen.getByText("Type a message below to begin")).toBeInTheDocument();

    await typeAndEnter("  Hi there  ");
    await screen.findByText("Hello there");
    await waitFor(() => expect(core.sent()).toContain("update_conversation_title"));
    const stream = core.calls.find(([name]) => name === "chat_stream")![1];
    expect(stream).toEqual({
      conversationId: "c1",
      model: "models/m.gguf",
      messages: [
        { role: "system", content: "Be brief." },
        { role: "user", content: "Hi there" },
      ],
      temperature: 0.7,
      numCtx: 4096,
      mcpServerIds: [],
      saveReply: true,
      topP: 0.9,
      topK: 40,
      maxTokens: 4096,
    });
    const order = core.sent().filter((name) => name !== "get_messages");
    expect(order).toEqual(["save_message", "chat_stream", "server_complete", "update_conversation_title"]);
    expect(core.messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "Hi there"],
      ["assistant", "Hello there"],
    ]);
    expect(core.calls.find(([name]) => name === "update_conversation_title")![1]).toEqual({ id: "c1", title: "Greeting Chat" });
    const title = core.calls.find(([name]) => name === "server_complete")![1];
    expect(title).toMatchObject({ temperature: 0.3, maxTokens: 20 });

    await typeAndEnter("Again");
    await waitFor(() => expect(core.messages).toHaveLength(4));
    await waitFor(() => expect(screen.getByRole("button", { name: "Send" })).toBeInTheDocument());
    expect(core.sent().filter((name) => name === "server_complete")).toHaveLength(1);
  });

  it("shows only the active conversation's events, merges tool calls and shows the stored partial text on failure", async () => {
    let finish!: (error: string) => void;
    const core = fakeCore([conversation("c1", "One")], {
      chat_stream: () => new Promise((_, reject) => (finish = reject)),
    });
    renderPage();
    await typeAndEnter("Use a tool");
    await screen.findByText("Thinking...");
    expect(screen.getByRole("button", { name: "..." })).toBeDisabled();

    act(() => {
      core.emit("chat-stream", text("other", "Not mine"));
      core.emit("chat-stream", { ...text("c1", ""), tool_call: { name: "echo", arguments: "{}", result: null, status: "calling" } });
    });
    await screen.findByText(/Calling/);
    act(() => {
      core.emit("chat-stream", { ...text("c1", ""), tool_call: { name: "echo", arguments: "{}", result: '"ok"', status: "done" } });
      core.emit("chat-stream", text("c1", "Partial "));
      core.emit("chat-stream", text("c1", "answer"));
    });
    await screen.findByText("Partial answer");
    expect(screen.getAllByTestId("tool-call")).toHaveLength(1);
    expect(screen.getByTestId("tool-call")).toHaveAttribute("data-status", "done");
    expect(screen.queryByText("Not mine")).toBeNull();
    expect(screen.queryByText("Thinking...")).toBeNull();

    // The core keeps what came, marked as cut off, before it answers with the failure.
    core.store("c1", "assistant", "Partial answer\n\n[Cut off: Chat failed (500 Internal Server Error): boom]");
    await act(async () => finish("Chat failed (500 Internal Server Error): boom"));
    await screen.findByText("Error: Chat failed (500 Internal Server Error): boom");
    await screen.findByText("[Cut off: Chat failed (500 Internal Server Error): boom]");
    expect(screen.getAllByText("Partial answer")).toHaveLength(1);
    expect(screen.queryByTestId("tool-call")).toBeNull();
    expect(core.sent().filter((name) => name === "save_message")).toHaveLength(1);
  });

  it("ends an Optimize that fails with its cause shown and the message as it was, until the message changes", async () => {
    let fail!: (reason: string) => void;
    fakeCore([conversation("c1", "One")], { server_complete: () => new Promise((_, reject) => (fail = reject)) });
    renderPage();
    const box = await screen.findByPlaceholderText("Type a message...");
    fireEvent.change(box, { target: { value: "make it better" } });
    fireEvent.click(screen.getByRole("button", { name: "Optimize" }));
    expect(await screen.findByRole("button", { name: "Optimizing..." })).toBeDisabled();
    await act(async () => fail("Completion request failed: the server at 127.0.0.1:8080 did not answer for 30 s"));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Optimization failed: Completion request failed: the server at 127.0.0.1:8080 did not answer for 30 s",
    );
    expect(screen.getByRole("button", { name: "Optimize" })).toBeEnabled();
    expect(screen.getByRole("button", { name: "Send" })).toBeEnabled();
    expect(box).toHaveValue("make it better");
    fireEvent.change(box, { target: { value: "make it much better" } });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows the speed of the last end event and hides it after one without", async () => {
    let finish!: (reply: string) => void;
    const core = fakeCore([conversation("c1", "One")], { chat_stream: () => new Promise((resolve) => (finish = resolve)) });
    renderPage();
    await typeAndEnter("Hi");
    act(() => core.emit("chat-stream", { ...text("c1", ""), done: true, tokens_per_second: 42.26 }));
    await screen.findByText("42.3 tokens/sec");
    act(() => core.emit("chat-stream", { ...text("c1", ""), done: true, tokens_per_second: null }));
    await waitFor(() => expect(screen.queryByTestId("speed")).toBeNull());
    await act(async () => finish("Done"));
  });

  it("draws a reply's end at once, without waiting for the next draw", async () => {
    let finish!: (reply: string) => void;
    const core = fakeCore([conversation("c1", "One")], { chat_stream: () => new Promise((resolve) => (finish = resolve)) });
    renderPage();
    await typeAndEnter("Hi");
    act(() => core.emit("chat-stream", text("c1", "Partial ")));
    await screen.findByText("Partial");
    // Within the draw interval of the first piece: only the end makes the rest show now.
    act(() => core.emit("chat-stream", text("c1", "answer")));
    expect(screen.queryByText("Partial answer")).toBeNull();
    act(() => core.emit("chat-stream", { ...text("c1", ""), done: true, tokens_per_second: 5 }));
    expect(screen.getByText("Partial answer")).toBeInTheDocument();
    await act(async () => finish("Partial answer"));
  });

  it("releases a listener whose registration ends after the view moved on", async () => {
    const core = fakeCore([conversation("a", "Alpha"), conversation("b", "Beta")]);
    const pending: Array<() => void> = [];
    const listen = core.host.listen.getMockImplementation()!;
    core.host.listen.mockImplementation((name, handler) =>
      name === "chat-stream" ? new Promise((resolve) => pending.push(() => resolve(listen(name, handler)))) : listen(name, handler),
    );
    renderPage();
    await waitFor(() => expect(pending).toHaveLength(1));
    fireEvent.click(await screen.findByRole("button", { name: "Beta" }));
    fireEvent.click(screen.getByRole("button", { name: "Alpha" }));
    await waitFor(() => expect(pending).toHaveLength(3));
    await act(async () => pending.forEach((resolve) => resolve()));
    await waitFor(() => expect(core.listenerCount("chat-stream")).toBe(1));

    act(() => {
      core.emit("chat-stream", text("a", "once"));
      core.emit("chat-stream", text("b", "never"));
    });
    // No send runs, but a piece of the active conversation still shows, once.
    await screen.findByText("once");
    expect(screen.getByText("once").textContent).toBe("once");
  });

  it("deletes the active conversation from its menu and selects the next one", async () => {
    const core = fakeCore([conversation("a", "Alpha"), conversation("b", "Beta")]);
    renderPage();
    const alpha = await screen.findByRole("button", { name: "Alpha" });
    await waitFor(() => expect(alpha).toHaveAttribute("aria-current", "true"));
    fireEvent.contextMenu(alpha);
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Alpha" })).toBeNull());
    await waitFor(() => expect(screen.getByRole("button", { name: "Beta" })).toHaveAttribute("aria-current", "true"));
    expect(core.calls.find(([name]) => name === "delete_conversation")![1]).toEqual({ id: "a" });
  });

  it("takes up a profile applied elsewhere: prompt and context length in the header, the note for another model", async () => {
    const core = fakeCore([conversation("c1", "One")]);
    applyProfileToChat(
      {
        id: "p1",
        name: "Tutor",
        modelPattern: "other.gguf",
        systemPrompt: "Teach slowly.",
        temperature: 1,
        contextLength: 16384,
        createdAt: "2026-01-01T00:00:00.000Z",
      },
      "models/m.gguf",
    );
    renderPage();
    expect(await screen.findByDisplayValue("Teach slowly.")).toBeInTheDocument();
    // The server's context size is what applies; the profile's own figure is named as not applying.
    expect(await screen.findByText("Context Length: 8192")).toBeInTheDocument();
    expect(screen.getByText("The profile's 16384 does not apply.")).toBeInTheDocument();
    expect(screen.getByTestId("profile-note")).toHaveTextContent("Profile made for other");
    expect(await screen.findByText(/Temperature: 1\.00/)).toBeInTheDocument();

    await typeAndEnter("Hi");
    await waitFor(() => expect(core.calls.some(([name]) => name === "chat_stream")).toBe(true));
    expect(core.calls.find(([name]) => name === "chat_stream")![1]).toMatchObject({
      temperature: 1,
      numCtx: 16384,
      messages: [{ role: "system", content: "Teach slowly." }, { role: "user", content: "Hi" }],
    });
  });

  it("after a crash reload opens nothing by itself and draws the conversation open at the crash as plain text", async () => {
    const core = fakeCore([conversation("c2", "Newest"), conversation("c1", "Fatal")]);
    core.messages.push({ id: "m1", conversation_id: "c1", role: "assistant", content: "A **bold** reply", created_at: "0001" });
    core.messages.push({ id: "m2", conversation_id: "c2", role: "assistant", content: "Other **bold** reply", created_at: "0002" });
    window.localStorage.setItem("kestrune-chat-open", "c1");
    window.__kestrune_reloaded_after_crash = true;
    renderPage();
    await screen.findByText("Kestrune Chat");
    await screen.findByText("Newest");
    expect(core.calls.some(([name]) => name === "get_messages")).toBe(false);
    expect(window.localStorage.getItem("kestrune-chat-open")).toBeNull();

    fireEvent.click(screen.getByText("Fatal"));
    await screen.findByText("A **bold** reply");
    expect(screen.getByText(/Shown as plain text/)).toBeInTheDocument();
    expect(window.localStorage.getItem("kestrune-chat-open")).toBe("c1");

    // Any other conversation is drawn as usual.
    fireEvent.click(screen.getByText("Newest"));
    expect((await screen.findByText("bold")).tagName).toBe("STRONG");
    expect(screen.queryByText(/Shown as plain text/)).toBeNull();
  });

  it("shows the reply the core stored for a stream this page did not start, in place of the part that reached it", async () => {
    const core = fakeCore([conversation("c1", "Fatal")]);
    core.messages.push({ id: "m1", conversation_id: "c1", role: "user", content: "Question", created_at: "0001" });
    renderPage();
    await screen.findByText("Question");
    // The stream started before the page was loaded again goes on; its end is stored by the core.
    act(() => core.emit("chat-stream", text("c1", "tail of the answer")));
    await screen.findByText("tail of the answer");
    core.store("c1", "assistant", "The whole answer");
    act(() => core.emit("chat-reply-saved", { conversation_id: "c1" }));
    await screen.findByText("The whole answer");
    await waitFor(() => expect(screen.queryByText("tail of the answer")).toBeNull());
  });

  it.each([
    ["no stored settings", null],
    ["settings moved off their defaults", { temperature: 1.2, top_p: 0.5, top_k: 0, max_tokens: 300 }],
    ["a stored entry lacking fields", { temperature: 1 }],
  ])("sends the sampling figures the settings show, with %s", async (_case, stored) => {
    if (stored) window.localStorage.setItem("kestrune-model-settings", JSON.stringify({ "models/m.gguf": stored }));
    samplingSettingsStore.setState({ settings: loadSamplingSettings() });
    const core = fakeCore([conversation("c1", "One")]);
    renderPage();
    fireEvent.click(await screen.findByRole("button", { name: "Settings ▼" }));
    const settings = await screen.findByTestId("chat-settings");
    const label = (name: string) => Number(new RegExp(`${name}: ([0-9.]+)`).exec(settings.textContent ?? "")![1]);
    const field = (name: string) => Number((screen.getByLabelText(name) as HTMLInputElement).value);
    const shown = { temperature: label("Temperature"), topP: label("Top P"), topK: field("Top K"), maxTokens: field("Max Tokens") };

    await typeAndEnter("Hi");
    await waitFor(() => expect(core.calls.some(([name]) => name === "chat_stream")).toBe(true));
    expect(core.calls.find(([name]) => name === "chat_stream")![1]).toMatchObject(shown);
    samplingSettingsStore.setState({ settings: {} });
  });

  it("lets Max Tokens and Top K be emptied and typed anew, the default applying only to a field left empty", async () => {
    samplingSettingsStore.setState({ settings: {} });
    const core = fakeCore([conversation("c1", "One")]);
    renderPage();
    fireEvent.click(await screen.findByRole("button", { name: "Settings ▼" }));
    const user = userEvent.setup();
    const maxTokens = (await screen.findByLabelText("Max Tokens")) as HTMLInputElement;
    const topK = screen.getByLabelText("Top K") as HTMLInputElement;
    for (const [field, typed, stored] of [
      [maxTokens, "512", "max_tokens"],
      [topK, "7", "top_k"],
    ] as const) {
      await user.clear(field);
      expect(field.value).toBe("");
      await user.type(field, typed);
      expect(field.value).toBe(typed);
      expect(samplingSettingsStore.getState().getSettings("models/m.gguf")[stored]).toBe(Number(typed));
    }
    await typeAndEnter("Hi");
    await waitFor(() => expect(core.calls.some(([name]) => name === "chat_stream")).toBe(true));
    expect(core.calls.find(([name]) => name === "chat_stream")![1]).toMatchObject({ maxTokens: 512, topK: 7 });

    // Left empty, a field takes its default, shown and stored.
    for (const [field, left, stored] of [
      [maxTokens, "4096", "max_tokens"],
      [topK, "0", "top_k"],
    ] as const) {
      await user.clear(field);
      await user.tab();
      expect(field.value).toBe(left);
      expect(samplingSettingsStore.getState().getSettings("models/m.gguf")[stored]).toBe(Number(left));
    }
    samplingSettingsStore.setState({ settings: {} });
  });

  it("keeps a draft per conversation while the page is shown", async () => {
    fakeCore([conversation("a", "Alpha"), conversation("b", "Beta")]);
    renderPage();
    const box = () => screen.getByPlaceholderText("Type a message...") as HTMLTextAreaElement;
    await screen.findByPlaceholderText("Type a message...");
    fireEvent.change(box(), { target: { value: "For Alpha" } });
    fireEvent.click(screen.getByRole("button", { name: "Beta" }));
    await waitFor(() => expect(box().value).toBe(""));
    fireEvent.change(box(), { target: { value: "For Beta" } });
    fireEvent.click(screen.getByRole("button", { name: "Alpha" }));
    await waitFor(() => expect(box().value).toBe("For Alpha"));
    fireEvent.click(screen.getByRole("button", { name: "Beta" }));
    await waitFor(() => expect(box().value).toBe("For Beta"));
  });

  it("shows a failure that came while the user was elsewhere when its conversation opens, until its next send", async () => {
    let fail!: (error: string) => void;
    fakeCore([conversation("a", "Alpha"), conversation("b", "Beta")], {
      chat_stream: () => new Promise((_, reject) => (fail = reject)),
    });
    const page = renderPage();
    await typeAndEnter("Hi");
    await screen.findByText("Thinking...");
    // The user goes to another page; the reply fails meanwhile.
    page.unmount();
    await act(async () => fail("Chat failed (500 Internal Server Error): boom"));

    renderPage();
    await screen.findByText("Error: Chat failed (500 Internal Server Error): boom");
    fireEvent.click(screen.getByRole("button", { name: "Beta" }));
    await waitFor(() => expect(screen.queryByText(/Error: Chat failed/)).toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "Alpha" }));
    await screen.findByText("Error: Chat failed (500 Internal Server Error): boom");

    await typeAndEnter("Again");
    await waitFor(() => expect(screen.queryByText(/Error: Chat failed/)).toBeNull());
    await act(async () => fail("Chat failed (500 Internal Server Error): later"));
    await screen.findByText("Error: Chat failed (500 Internal Server Error): later");
  });

  it("gives the user's own words back after Optimize: Ctrl+Z in the box or Undo, until the next edit", async () => {
    fakeCore([conversation("c1", "One")], { server_complete: () => "A clearer question" });
    renderPage();
    const box = (await screen.findByPlaceholderText("Type a message...")) as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: "my own words" } });
    fireEvent.click(screen.getByRole("button", { name: "Optimize" }));
    await waitFor(() => expect(box.value).toBe("A clearer question"));

    fireEvent.keyDown(box, { key: "z", ctrlKey: true });
    expect(box.value).toBe("my own words");
    expect(screen.queryByRole("button", { name: "Undo" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Optimize" }));
    await waitFor(() => expect(box.value).toBe("A clearer question"));
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    expect(box.value).toBe("my own words");

    // An edit after the rewrite makes it the user's text: nothing to undo any more.
    fireEvent.click(screen.getByRole("button", { name: "Optimize" }));
    await waitFor(() => expect(box.value).toBe("A clearer question"));
    fireEvent.change(box, { target: { value: "A clearer question!" } });
    expect(screen.queryByRole("button", { name: "Undo" })).toBeNull();
    const event = fireEvent.keyDown(box, { key: "z", ctrlKey: true });
    expect(event).toBe(true);
    expect(box.value).toBe("A clearer question!");
  });

  it("draws earlier messages once the reader has scrolled to within a view of the top", async () => {
    const core = fakeCore([conversation("c1", "Long")]);
    for (let n = 1; n <= 45; n++) {
      core.messages.push({ id: `h${n}`, conversation_id: "c1", role: n % 2 ? "user" : "assistant", content: `Message ${n}`, created_at: String(n).padStart(4, "0") });
    }
    renderPage();
    await screen.findByText("Message 45");
    expect(screen.getByText("25 earlier messages: scroll up to read them")).toBeInTheDocument();
    const view = screen.getByTestId("conversation-scroll");
    // The reader's place in a page where each message is 100 pixels high: messages drawn above it move it down.
    let place = 3000;
    const drawn = () => view.querySelectorAll("[data-role]").length;
    Object.defineProperties(view, {
      clientHeight: { configurable: true, get: () => 500 },
      scrollHeight: { configurable: true, get: () => 100 * drawn() },
      scrollTop: { configurable: true, get: () => place + 100 * (drawn() - 20), set: () => {} },
    });
    // Earlier messages come once the scroll has rested; while following the end, or far from the top, none.
    const rest = () => act(() => new Promise((resolve) => setTimeout(resolve, 300)));
    place = 300;
    fireEvent.scroll(view);
    await rest();
    expect(screen.getByText("25 earlier messages: scroll up to read them")).toBeInTheDocument();
    fireEvent.wheel(view);
    place = 3000;
    fireEvent.scroll(view);
    await rest();
    expect(screen.getByText("25 earlier messages: scroll up to read them")).toBeInTheDocument();
    // Within a view of the top: one page more, which moves the reader away from the top again.
    place = 300;
    fireEvent.scroll(view);
    await screen.findByText("5 earlier messages: scroll up to read them");
    expect(screen.getByText("Message 6")).toBeInTheDocument();
    expect(screen.queryByText("Message 5")).toBeNull();
    place = 300 - 2000;
    fireEvent.scroll(view);
    await screen.findByText("Message 1");
    expect(screen.queryByText(/earlier messages/)).toBeNull();
  });
});
