import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { queryClientOptions } from "../shared/queryClient";
import { installFakeHost } from "../test/fakeHost";
import { ServerControlPanel } from "./ServerControlPanel";
import type { ServerConfig } from "./types";

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;

interface Core {
  config: ServerConfig;
  saved: ServerConfig[];
  modelSize: number;
  memory: number;
  loadError?: string;
  /** The recorded llama-server process runs (its health check still unanswered). */
  processRunning?: boolean;
  stops?: number;
  /** What server_stop fails with, if it fails. */
  stopError?: string;
  /** What the health check says; not connected and not loading when left out. */
  health?: { connected: boolean; loading: boolean };
}

function renderPanel(core: Core) {
  const fake = installFakeHost(async (name, args) => {
    switch (name) {
      case "server_health":
        if (core.health) return { ...core.health, version: null, error: null };
        return { connected: false, loading: false, version: null, error: core.processRunning ? "timed out" : "down" };
      case "get_llm_memory":
        return { rss_bytes: core.processRunning ? GiB : 0, running: core.processRunning === true };
      case "server_stop":
        core.stops = (core.stops ?? 0) + 1;
        if (core.stopError) throw core.stopError;
        core.processRunning = false;
        return null;
      case "list_local_models":
        return [
          { name: "first.gguf", model: "first.gguf", modified_at: "", size: core.modelSize, digest: "", details: null },
          { name: "second.gguf", model: "second.gguf", modified_at: "", size: 1, digest: "", details: null },
        ];
      case "server_loaded_model":
        return null;
      case "server_get_config":
        return core.config;
      case "server_get_endpoint":
        return "http://localhost:1244";
      case "get_system_memory":
        return { total_ram: core.memory, available_ram: core.memory, gpu_memory: 0, unified_memory: false };
      case "server_set_config": {
        const config = args.config as ServerConfig;
        if (config.port > 65535) throw "invalid args `config` for command `server_set_config`: invalid value: integer `70000`, expected u16";
        core.saved.push(config);
        core.config = config;
        return null;
      }
      case "server_load_model":
        if (core.loadError) throw core.loadError;
        return null;
      default:
        throw `unexpected ${name}`;
    }
  });
  const client = new QueryClient({ defaultOptions: { queries: { ...queryClientOptions.defaultOptions.queries, retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <ServerControlPanel />
    </QueryClientProvider>,
  );
  return fake;
}

const initial: ServerConfig = {
  port: 1244,
  n_gpu_layers: 99,
  ctx_size: 32768,
  flash_attention: true,
  n_parallel: 4,
  cache_type_k: "q8_0",
  cache_type_v: "q8_0",
};

function core(changes: Partial<Core> = {}): Core {
  return { config: { ...initial }, saved: [], modelSize: 4_900_000_000, memory: 16 * GiB, ...changes };
}

describe("ServerControlPanel", () => {
  beforeEach(() => localStorage.clear());

  it("offers Stop Server while the recorded process runs without answering, and says it does not answer", async () => {
    const state = core({ processRunning: true });
    renderPanel(state);
    await waitFor(() => expect(screen.getByTestId("server-state")).toHaveTextContent("Server Not Answering"));
    expect(screen.getByTestId("server-not-answering")).toHaveTextContent(
      "The llama-server process is running but does not answer its health check (timed out). Stop it to start again.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Stop Server" }));
    await waitFor(() => expect(screen.getByTestId("server-state")).toHaveTextContent("Server Stopped"));
    expect(state.stops).toBe(1);
    expect(screen.queryByRole("button", { name: "Stop Server" })).toBeNull();
    expect(screen.queryByTestId("server-not-answering")).toBeNull();
  });

  it("says why Stop Server did not stop a server this app did not start, which still reads as running", async () => {
    const outside = "The server on port 1244 was not started by Kestrune; stop it where it was started.";
    const state = core({ health: { connected: true, loading: false }, stopError: outside });
    renderPanel(state);
    fireEvent.click(await screen.findByRole("button", { name: "Stop Server" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(`Failed to stop server: ${outside}`);
    expect(state.stops).toBe(1);
    expect(screen.getByTestId("server-state")).toHaveTextContent("Server Running");
    expect(screen.getByRole("button", { name: "Stop Server" })).toBeEnabled();
  });

  it("shows a stopped server without a Stop Server button", async () => {
    renderPanel(core());
    await waitFor(() => expect(screen.getByTestId("server-state")).toHaveTextContent("Server Stopped"));
    await waitFor(() => expect(screen.queryByTestId("server-not-answering")).toBeNull());
    expect(screen.queryByRole("button", { name: "Stop Server" })).toBeNull();
  });

  it.each([
    ["Server Running", { connected: true, loading: false }, false],
    ["Loading Model...", { connected: false, loading: true }, true],
    ["Server Stopped", { connected: false, loading: false }, false],
  ])("shows %s with a light that breathes only while a model loads", async (text, health, pulses) => {
    renderPanel(core({ health }));
    await waitFor(() => expect(screen.getByTestId("server-state")).toHaveTextContent(text));
    const light = screen.getByTestId("server-status-card").querySelector<HTMLElement>("[data-tone]")!;
    expect(light.style.opacity !== "").toBe(pulses);
  });

  it("selects the first model and sends what each emptied field stands for", async () => {
    localStorage.setItem("kestrune-show-advanced", "true");
    const state = core();
    renderPanel(state);
    expect(await screen.findByRole("button", { name: "Start Server" })).toBeInTheDocument();
    expect((screen.getByLabelText("Model") as HTMLSelectElement).value).toBe("first.gguf");

    const cases: [string, Partial<ServerConfig>][] = [
      ["Port", { port: 8080 }],
      ["Context Size", { ctx_size: 8192 }],
      ["Parallel Requests", { n_parallel: null }],
      ["GPU Layers", { n_gpu_layers: 0 }],
    ];
    for (const [label, sent] of cases) {
      fireEvent.change(await screen.findByLabelText(label), { target: { value: "" } });
      await waitFor(() => expect(state.saved.at(-1)).toMatchObject(sent));
    }
    fireEvent.change(screen.getByLabelText("KV Cache (Keys)"), { target: { value: "f16" } });
    await waitFor(() => expect(state.saved.at(-1)).toMatchObject({ cache_type_k: "f16", port: 8080, n_parallel: null }));
    fireEvent.click(screen.getByRole("switch", { name: "Flash Attention" }));
    await waitFor(() => expect(state.saved.at(-1)?.flash_attention).toBe(false));
  });

  it.each([
    ["a 4.9 GB model in 16 GiB", 4_900_000_000, 16 * GiB, 131072],
    ["a model as large as the memory", 16 * GiB, 16 * GiB, 4096],
    ["544 MiB more memory than the model", 8 * GiB, 8 * GiB + 544 * MiB, 65536],
  ])("auto-optimizes for %s", async (_what, modelSize, memory, ctx) => {
    const state = core({ modelSize, memory });
    renderPanel(state);
    fireEvent.click(await screen.findByRole("button", { name: "Auto-optimize for my hardware" }));
    await waitFor(() => expect(state.saved).toHaveLength(1));
    expect(state.saved[0]).toEqual({ ...initial, ctx_size: ctx, n_gpu_layers: 99, flash_attention: true });
  });

  it("shows a refused setting and goes back to what the core holds", async () => {
    localStorage.setItem("kestrune-show-advanced", "true");
    renderPanel(core());
    const port = (await screen.findByLabelText("Port")) as HTMLInputElement;
    await waitFor(() => expect(port.value).toBe("1244"));
    fireEvent.change(port, { target: { value: "70000" } });
    expect(await screen.findByText(/^Could not save: invalid args `config`/)).toBeInTheDocument();
    await waitFor(() => expect(port.value).toBe("1244"));

    // The next good change clears the message.
    fireEvent.change(port, { target: { value: "9000" } });
    await waitFor(() => expect(screen.queryByText(/Could not save/)).toBeNull());
  });

  it("shows a failed start under the model until the next attempt", async () => {
    const state = core({ loadError: "Model file not found: first.gguf" });
    renderPanel(state);
    fireEvent.click(await screen.findByRole("button", { name: "Start Server" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Model file not found: first.gguf");
    state.loadError = undefined;
    fireEvent.click(screen.getByRole("button", { name: "Start Server" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
  });

  it("keeps the tiles when advanced settings are hidden, and remembers the choice", async () => {
    renderPanel(core());
    expect(await screen.findByText("Full offload")).toBeInTheDocument();
    expect(screen.getByText(`${(32768).toLocaleString()} tokens`)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Show advanced" }));
    expect(localStorage.getItem("kestrune-show-advanced")).toBe("true");
    expect(screen.getByRole("button", { name: "Hide advanced" })).toBeInTheDocument();
  });
});
