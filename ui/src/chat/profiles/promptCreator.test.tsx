import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { queryClientOptions } from "../../shared/queryClient";
import { installFakeHost } from "../../test/fakeHost";
import { loadSavedPrompts, promptFromStreamedText, promptMetaPrompt } from "./promptCreator";
import { PromptCreatorPanel } from "./PromptCreatorPanel";

describe("promptFromStreamedText", () => {
  it.each([
    ["plain text, trimmed", "  You are a tutor.\n", "You are a tutor."],
    ["a fence tagged markdown", "```markdown\nYou are a tutor.\nBe kind.\n```", "You are a tutor.\nBe kind."],
    ["a fence without a tag, padded", "\n ```\n  You are a tutor. \n```  ", "You are a tutor."],
    ["an unclosed fence", "```markdown\nYou are a tutor.", "You are a tutor."],
    ["backticks inside the text only", "Use ``` for code.\n```", "Use ``` for code.\n```"],
  ])("%s", (_case, streamed, prompt) => {
    expect(promptFromStreamedText(streamed)).toBe(prompt);
  });
});

describe("the saved prompts", () => {
  it.each([["not json"], ['{"name":"a","prompt":"b"}'], ['[{"name":"a"}]']])("read %s as an empty list", (value) => {
    window.localStorage.setItem("kestrune-saved-prompts", value);
    expect(loadSavedPrompts()).toEqual([]);
  });
});

interface Control {
  resolveStream?: (text: string) => void;
  rejectStream?: (error: string) => void;
}

/** A core whose stream waits for the test, with a list of the commands called in order. */
function fakeCore({ failAt }: { failAt?: string } = {}) {
  const control: Control = {};
  const calls: string[] = [];
  const fake = installFakeHost(async (name) => {
    calls.push(name);
    if (name === failAt) throw `${name} went wrong`;
    switch (name) {
      case "server_loaded_model":
        return "tiny.gguf";
      case "create_conversation":
        return { id: "temp", title: "New Chat", model: "tiny.gguf", system_prompt: promptMetaPrompt, created_at: "", updated_at: "" };
      case "chat_stream":
        return new Promise((resolve, reject) => {
          control.resolveStream = resolve;
          control.rejectStream = reject;
        });
      default:
        return null;
    }
  });
  return { ...fake, control, calls };
}

function renderPanel() {
  const client = new QueryClient(queryClientOptions);
  return render(
    <QueryClientProvider client={client}>
      <PromptCreatorPanel />
    </QueryClientProvider>,
  );
}

const piece = (conversation_id: string, content: string, done = false) => ({ conversation_id, content, done, tokens_per_second: null });

beforeEach(() => window.localStorage.clear());

describe("PromptCreatorPanel", () => {
  it("puts a template's seed into the description, while Custom keeps what was typed", async () => {
    fakeCore();
    renderPanel();
    const box = screen.getByPlaceholderText(/^e\.g\. I want an assistant/);
    fireEvent.change(box, { target: { value: "my own words" } });
    fireEvent.click(screen.getByRole("button", { name: /^Custom/ }));
    expect(box).toHaveValue("my own words");
    expect(screen.getByRole("button", { name: /^Custom/ })).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(screen.getByRole("button", { name: /^Learning Tutor/ }));
    expect(box).toHaveValue(
      "I want a patient tutor that explains concepts from first principles, uses analogies, and checks understanding. It should adapt to my level.",
    );
    fireEvent.click(screen.getByRole("button", { name: /^Custom/ }));
    expect((box as HTMLTextAreaElement).value).toMatch(/^I want a patient tutor/);
  });

  it("takes only its own conversation's events, listening before the stream, and deletes the conversation after", async () => {
    const { emit, control, calls, host, listenerCount } = fakeCore();
    renderPanel();
    await screen.findByText("tiny");
    fireEvent.change(screen.getByPlaceholderText(/^e\.g\. I want an assistant/), { target: { value: "  A tutor  " } });
    fireEvent.click(screen.getByRole("button", { name: "Generate Optimized Prompt" }));
    await waitFor(() => expect(control.resolveStream).toBeDefined());
    expect(screen.getByRole("button", { name: "Generating..." })).toBeDisabled();

    // The listener was in place before chat_stream was called.
    expect(host.listen).toHaveBeenCalledTimes(1);
    expect(host.listen.mock.invocationCallOrder[0]).toBeLessThan(
      host.invoke.mock.invocationCallOrder[calls.indexOf("chat_stream")],
    );
    expect(host.invoke).toHaveBeenCalledWith("chat_stream", {
      conversationId: "temp",
      model: "tiny.gguf",
      messages: [
        { role: "system", content: promptMetaPrompt },
        { role: "user", content: "  A tutor  " },
      ],
      temperature: 0.7,
      numCtx: 4096,
      mcpServerIds: [],
      topP: 0.9,
      topK: 40,
      maxTokens: 4096,
    });

    act(() => {
      emit("chat-stream", piece("temp", "```markdown\nYou are "));
      emit("chat-stream", piece("other-chat", "NOISE from another chat"));
      emit("chat-stream", piece("temp", "a tutor.\n```"));
      emit("chat-stream", piece("other-chat", "", true));
    });
    await waitFor(() => expect(screen.getByTestId("generated-prompt")).toHaveTextContent("You are a tutor."));
    expect(screen.getByTestId("generated-prompt")).not.toHaveTextContent("NOISE");
    expect(screen.queryByRole("button", { name: "Copy" })).not.toBeInTheDocument();

    act(() => {
      emit("chat-stream", piece("temp", "", true));
      control.resolveStream!("```markdown\nYou are a tutor.\n```");
    });
    await waitFor(() => expect(calls).toContain("delete_conversation"));
    expect(host.invoke).toHaveBeenCalledWith("delete_conversation", { id: "temp" });
    await waitFor(() => expect(screen.getByTestId("generated-prompt").textContent).toBe("You are a tutor."));
    expect(listenerCount("chat-stream")).toBe(0);

    // Saving keeps the name as typed and the result.
    const save = screen.getByRole("button", { name: "Save" });
    expect(save).toBeDisabled();
    fireEvent.change(screen.getByPlaceholderText("Name this prompt..."), { target: { value: " Tutor " } });
    fireEvent.click(save);
    expect(JSON.parse(window.localStorage.getItem("kestrune-saved-prompts")!)).toEqual([{ name: " Tutor ", prompt: "You are a tutor." }]);
    expect(screen.getByPlaceholderText("Name this prompt...")).toHaveValue("");

    fireEvent.click(screen.getByRole("button", { name: "Refine" }));
    expect(screen.getByPlaceholderText(/^e\.g\. I want an assistant/)).toHaveValue(
      "Refine this prompt to be more specific and effective:\n\nYou are a tutor.",
    );
  });

  it.each([["save_message"], ["chat_stream"]])(
    "deletes the temporary conversation also when %s fails, and shows the error as the result",
    async (failing) => {
      const { control, calls, listenerCount } = fakeCore({ failAt: failing === "save_message" ? "save_message" : undefined });
      renderPanel();
      await screen.findByText("tiny");
      fireEvent.change(screen.getByPlaceholderText(/^e\.g\. I want an assistant/), { target: { value: "A tutor" } });
      fireEvent.click(screen.getByRole("button", { name: "Generate Optimized Prompt" }));
      if (failing === "chat_stream") {
        await waitFor(() => expect(control.rejectStream).toBeDefined());
        control.rejectStream!("Chat failed (500 Internal Server Error): boom");
      }
      const expected = failing === "chat_stream" ? "Error: Chat failed (500 Internal Server Error): boom" : "Error: save_message went wrong";
      await waitFor(() => expect(screen.getByTestId("generated-prompt").textContent).toBe(expected));
      expect(calls.filter((c) => c === "delete_conversation")).toHaveLength(1);
      expect(listenerCount("chat-stream")).toBe(0);
      expect(screen.getByRole("button", { name: "Copy" })).toBeInTheDocument();
      expect(screen.getByRole("button", { name: "Generate Optimized Prompt" })).toBeEnabled();
    },
  );

  it("shows saved prompts behind the Saved toggle, uses and deletes them", async () => {
    window.localStorage.setItem("kestrune-saved-prompts", JSON.stringify([{ name: "One", prompt: "first" }, { name: "Two", prompt: "second" }]));
    fakeCore();
    renderPanel();
    fireEvent.click(screen.getByRole("button", { name: "Saved (2)" }));
    expect(screen.getByRole("button", { name: "Hide (2)" })).toBeInTheDocument();
    fireEvent.click(screen.getAllByRole("button", { name: "Delete" })[0]);
    expect(JSON.parse(window.localStorage.getItem("kestrune-saved-prompts")!)).toEqual([{ name: "Two", prompt: "second" }]);
    fireEvent.click(screen.getByRole("button", { name: "Use" }));
    expect(screen.getByTestId("generated-prompt")).toHaveTextContent("second");
    expect(screen.getByRole("button", { name: "Saved (1)" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /^Coding Assistant/ })).toBeInTheDocument();
  });
});
