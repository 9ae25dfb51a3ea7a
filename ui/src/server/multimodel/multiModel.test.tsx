import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { queryClientOptions } from "../../shared/queryClient";
import { installFakeHost } from "../../test/fakeHost";
import { canCompare, READY_TIMEOUT_MS, waitUntilReady } from "./multiModel";
import { MultiModelPanel } from "./MultiModelPanel";

describe("canCompare", () => {
  const ready = { running: false, modelA: "a.gguf", modelB: "b.gguf", prompt: "Hi" };
  it.each([
    ["two models and a prompt", {}, true],
    ["a comparison running", { running: true }, false],
    ["model A not chosen", { modelA: "" }, false],
    ["model B not chosen", { modelB: "" }, false],
    ["the same model twice", { modelB: "a.gguf" }, false],
    ["an empty prompt", { prompt: "" }, false],
    ["a prompt of blanks", { prompt: "  \n\t " }, false],
  ])("%s", (_case, change, expected) => {
    expect(canCompare({ ...ready, ...change })).toBe(expected);
  });
});

describe("waitUntilReady", () => {
  afterEach(() => void vi.useRealTimers());

  it("asks every half second until connected, and gives up after two minutes", async () => {
    vi.useFakeTimers();
    let answers = 0;
    const { host } = installFakeHost(async () => {
      answers += 1;
      return { connected: answers === 4, loading: answers < 4, version: null, error: null };
    });
    const ready = waitUntilReady("a.gguf");
    await vi.advanceTimersByTimeAsync(1400);
    expect(host.invoke).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(100);
    await expect(ready).resolves.toBeUndefined();
    expect(host.invoke).toHaveBeenCalledTimes(4);

    installFakeHost(async (name) => (name === "server_health" ? Promise.reject("unreachable") : null));
    const never = waitUntilReady("hf.co/owner/repo:Q4_K_M");
    const failed = expect(never).rejects.toBe("Model Q4_K_M did not become ready");
    await vi.advanceTimersByTimeAsync(READY_TIMEOUT_MS + 500);
    await failed;
  });
});

const model = (name: string, size: number, quantization = "") => ({
  name,
  model: name,
  modified_at: "",
  size,
  digest: "",
  details: { parent_model: "", format: "gguf", family: "", families: null, parameter_size: "", quantization_level: quantization },
});

interface CoreOptions {
  loaded: string | null;
  failLoad?: string;
  failStreamOf?: string;
  /** Health answers "loading" this many times after each load. */
  loadingPolls?: number;
}

/** A core with two model files: loads switch the served model, each model answers with its own text. */
function fakeCore({ loaded, failLoad, failStreamOf, loadingPolls = 0 }: CoreOptions) {
  let served = loaded;
  let loading = 0;
  const calls: [string, Record<string, unknown>][] = [];
  let conversations = 0;
  const fake = installFakeHost(async (name, args) => {
    calls.push([name, args]);
    switch (name) {
      case "list_local_models":
        return [model("alpha.gguf", 2 * 1024 ** 3, "Q4_K_M"), model("beta.gguf", 512 * 1024 ** 2)];
      case "server_loaded_model":
        return served;
      case "server_load_model":
        if (args.name === failLoad) throw `Model file not found: ${String(args.name)}`;
        served = args.name as string;
        loading = loadingPolls;
        return null;
      case "server_health":
        if (loading > 0) {
          loading -= 1;
          return { connected: false, loading: true, version: "llama.cpp", error: null };
        }
        return { connected: served !== null, loading: false, version: "llama.cpp", error: null };
      case "create_conversation":
        conversations += 1;
        return { id: `c${conversations}`, title: "New Chat", model: args.model, system_prompt: args.systemPrompt, created_at: "", updated_at: "" };
      case "chat_stream":
        if (args.model === failStreamOf) throw "Chat failed (500 Internal Server Error): boom";
        return `Answer of ${String(args.model)}:\nline two`;
      default:
        return null;
    }
  });
  const commandNames = () => calls.map(([name]) => name).filter((name) => !["list_local_models", "server_loaded_model"].includes(name));
  return { ...fake, calls, commandNames };
}

function renderPanel() {
  const client = new QueryClient(queryClientOptions);
  return render(
    <QueryClientProvider client={client}>
      <MultiModelPanel />
    </QueryClientProvider>,
  );
}

async function openComparison(a: string, b: string, prompt: string) {
  fireEvent.click(screen.getByRole("button", { name: "Show" }));
  await screen.findAllByRole("option", { name: "alpha" });
  fireEvent.change(screen.getByLabelText("Model A"), { target: { value: a } });
  fireEvent.change(screen.getByLabelText("Model B"), { target: { value: b } });
  fireEvent.change(screen.getByPlaceholderText("Enter a prompt to test with both models..."), { target: { value: prompt } });
}

describe("Quick Swap", () => {
  it("marks the loaded model, loads another with a click, and shows a failed load's error", async () => {
    const { host } = fakeCore({ loaded: "alpha.gguf", failLoad: "beta.gguf" });
    renderPanel();
    const alpha = (await screen.findByText("alpha")).closest("button")!;
    const beta = screen.getByText("beta").closest("button")!;
    await waitFor(() => expect(within(alpha).getByText("loaded")).toBeInTheDocument());
    expect(alpha).toBeDisabled();
    expect(within(alpha).getByText("2.0 GB · Q4_K_M")).toBeInTheDocument();
    expect(within(beta).getByText("512.0 MB")).toBeInTheDocument();

    fireEvent.click(beta);
    expect(await screen.findByRole("alert")).toHaveTextContent("Model file not found: beta.gguf");
    expect(host.invoke).toHaveBeenCalledWith("server_load_model", { name: "beta.gguf" });
    expect(within(alpha).getByText("loaded")).toBeInTheDocument();
  });

  it("leaves every button enabled and unmarked when the served model is not a local file", async () => {
    fakeCore({ loaded: "some-remote-model" });
    renderPanel();
    await screen.findByText("alpha");
    await waitFor(() => expect(window.__kestrune!.invoke).toHaveBeenCalledWith("server_loaded_model", {}));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(screen.queryByText("loaded")).not.toBeInTheDocument();
    for (const name of ["alpha", "beta"]) expect(screen.getByText(name).closest("button")).toBeEnabled();
  });
});

describe("A/B Comparison", () => {
  it("asks the loaded model A first without loading it, then loads B once the server is ready", async () => {
    const { calls, commandNames } = fakeCore({ loaded: "alpha.gguf", loadingPolls: 2 });
    renderPanel();
    await openComparison("alpha.gguf", "beta.gguf", " Hello ");
    await waitFor(() => expect(calls.some(([name]) => name === "server_loaded_model")).toBe(true));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    fireEvent.click(screen.getByRole("button", { name: "Compare" }));
    expect(screen.getByRole("button", { name: "Running comparison..." })).toBeDisabled();

    const columns = await screen.findAllByTestId("answer-column");
    await waitFor(() => expect(columns[1]).toHaveTextContent("Answer of beta.gguf:"));
    expect(columns[0]).toHaveTextContent("alpha");
    expect(columns[0]).toHaveTextContent("Answer of alpha.gguf:");
    expect(screen.getByRole("button", { name: "Compare" })).toBeEnabled();

    // No load before A; B asked only once the health poll saw the server connected again.
    const order = commandNames();
    const firstStream = order.indexOf("chat_stream");
    expect(order.slice(0, firstStream).includes("server_load_model")).toBe(false);
    const afterA = order.slice(firstStream + 1);
    expect(afterA[0]).toBe("server_load_model");
    expect(afterA.filter((name) => name === "server_health").length).toBeGreaterThanOrEqual(3);
    const streams = calls.filter(([name]) => name === "chat_stream").map(([, args]) => args);
    expect(streams).toEqual([
      { conversationId: "c1", model: "alpha.gguf", messages: [{ role: "user", content: " Hello " }], temperature: 0.7, numCtx: 4096, mcpServerIds: [], saveReply: true, topP: 0.9, topK: 40, maxTokens: 4096 },
      { conversationId: "c2", model: "beta.gguf", messages: [{ role: "user", content: " Hello " }], temperature: 0.7, numCtx: 4096, mcpServerIds: [], saveReply: true, topP: 0.9, topK: 40, maxTokens: 4096 },
    ]);
    // The core stores each answer in its conversation; the page saves only the prompts.
    expect(calls.filter(([name]) => name === "save_message").map(([, args]) => args)).toEqual([
      { conversationId: "c1", role: "user", content: " Hello " },
      { conversationId: "c2", role: "user", content: " Hello " },
    ]);
    expect(calls.filter(([name]) => name === "create_conversation").map(([, args]) => args)).toEqual([
      { model: "alpha.gguf", systemPrompt: "" },
      { model: "beta.gguf", systemPrompt: "" },
    ]);
  });

  it("keeps answer A when B's stream fails, and shows the failure under Compare", async () => {
    const { commandNames } = fakeCore({ loaded: "beta.gguf", failStreamOf: "beta.gguf" });
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    renderPanel();
    await openComparison("alpha.gguf", "beta.gguf", "Hello");
    fireEvent.click(screen.getByRole("button", { name: "Compare" }));

    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Comparison failed: Chat failed (500 Internal Server Error): boom",
    );
    const columns = screen.getAllByTestId("answer-column");
    expect(columns[0]).toHaveTextContent("Answer of alpha.gguf:");
    expect(columns[1]).toHaveTextContent(/^beta$/);
    expect(commandNames().filter((name) => name === "server_load_model")).toHaveLength(2);
    expect(logged).toHaveBeenCalledWith("Comparison failed:", "Chat failed (500 Internal Server Error): boom");
  });
});
