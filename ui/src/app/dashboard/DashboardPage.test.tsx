import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../../test/fakeHost";
import { renderPage } from "../../test/renderPage";
import { dashboardFigures } from "./dashboardFigures";
import { DashboardPage } from "./DashboardPage";

const GiB = 1024 ** 3;
const card = (label: string) => screen.getAllByTestId("stat-card").find((c) => c.dataset.label === label)!;
const value = (label: string) => within(card(label)).getByTestId("stat-value").textContent;
const sub = (label: string) => within(card(label)).queryByTestId("stat-sub")?.textContent;

describe("dashboardFigures", () => {
  it.each([
    ["nothing known", undefined, undefined, undefined, { totalTokens: 0, requests: 0, speed: 0, diskUse: 0, runningMcp: 0 }],
    [
      "counters, models and servers",
      { prompt_tokens_total: 10.4, generation_tokens_total: 20.4, requests_total: 2.5, prompt_seconds_total: 1, generation_seconds_total: 4 },
      [{ size: 100 }, { size: 50 }],
      [{ running: true }, { running: false }, { running: true }],
      { totalTokens: 31, requests: 3, speed: 5.1, diskUse: 150, runningMcp: 2 },
    ],
    [
      "no requests counter",
      { prompt_tokens_total: 1, generation_tokens_total: 9, requests_total: null, prompt_seconds_total: 1, generation_seconds_total: 2 },
      [],
      [],
      { totalTokens: 10, requests: null, speed: 4.5 },
    ],
    [
      "zero generation seconds",
      { prompt_tokens_total: 1, generation_tokens_total: 9, requests_total: 1, prompt_seconds_total: 1, generation_seconds_total: 0 },
      [],
      [],
      { totalTokens: 10, speed: 0 },
    ],
  ])("%s", (_what, metrics, models, servers, expected) => {
    // The fixtures carry only the fields the figures read.
    const f = dashboardFigures(metrics, models as never, servers as never);
    for (const [key, v] of Object.entries(expected)) {
      if (v === null) expect(f[key as keyof typeof f]).toBeNull();
      else expect(f[key as keyof typeof f]).toBeCloseTo(v, 9);
    }
  });
});

const model = (name: string, size: number, family?: string) => ({
  name,
  model: name,
  modified_at: "2025-03-05T10:00:00Z",
  size,
  digest: "",
  details: family ? { parent_model: "", format: "gguf", family, families: null, parameter_size: "4B", quantization_level: "Q4_K_M" } : null,
});

function serve({ connected, models, deleteFails = false }: { connected: boolean; models: ReturnType<typeof model>[]; deleteFails?: boolean }) {
  return installFakeHost(async (name) => {
    switch (name) {
      case "server_health":
        return { connected, loading: false, version: null, error: null };
      case "list_local_models":
        return models;
      case "server_loaded_model":
        return connected ? "Qwen3-4B-Q4_K_M.gguf" : null;
      case "get_system_memory":
        return { total_ram: 16 * GiB, available_ram: 6 * GiB, gpu_memory: 0, unified_memory: false };
      case "get_llm_memory":
        return { rss_bytes: connected ? 3 * GiB : 0, running: connected };
      case "list_mcp_servers":
        return [{ id: "1", name: "fs", command: "npx", args: [], env: {}, enabled: true, running: false, tools: [], error: null }];
      case "server_metrics":
        return { prompt_tokens_total: 1200, generation_tokens_total: 3400, requests_total: 7, prompt_seconds_total: 1, generation_seconds_total: 100 };
      case "delete_local_model":
        if (deleteFails) throw "Failed to delete model: busy";
        return null;
      default:
        return null;
    }
  });
}

describe("DashboardPage", () => {
  it("shows a stopped server with no models, and asks for no metrics", async () => {
    const { host } = serve({ connected: false, models: [] });
    renderPage(<DashboardPage />);
    expect(await screen.findByText("Server Stopped")).toBeInTheDocument();
    await waitFor(() => expect(value("Models")).toBe("0"));
    expect(sub("Models")).toBe("0 B on disk");
    expect(value("LLM Memory")).toBe("—");
    expect(sub("LLM Memory")).toBe("Server not running");
    expect(value("Total Tokens")).toBe("—");
    expect(sub("Total Tokens")).toBe("Server not connected");
    expect(sub("Avg Gen Speed")).toBe("No completions yet");
    await waitFor(() => expect(value("MCP Servers")).toBe("1"));
    expect(sub("MCP Servers")).toBe("None running");
    expect(screen.queryByText("Downloaded Models")).toBeNull();
    expect(screen.queryByText("Loaded Model")).toBeNull();
    expect(host.invoke.mock.calls.some(([name]) => name === "server_metrics")).toBe(false);
  });

  it("shows a running server's figures, its model and the downloaded models", async () => {
    serve({ connected: true, models: [model("Qwen3-4B-Q4_K_M.gguf", 2 * GiB, "qwen3"), model("tiny.gguf", GiB)] });
    renderPage(<DashboardPage />);
    expect(await screen.findByText("Server Running")).toBeInTheDocument();
    await waitFor(() => expect(value("Total Tokens")).toBe((4600).toLocaleString()));
    expect(sub("Total Tokens")).toBe(`${(1200).toLocaleString()} prompt · ${(3400).toLocaleString()} generated`);
    expect(value("Requests")).toBe("7");
    expect(value("Avg Gen Speed")).toBe("34.0");
    expect(sub("Avg Gen Speed")).toBe("tokens/sec");
    await waitFor(() => expect(value("LLM Memory")).toBe("3.0 GB"));
    expect(sub("LLM Memory")).toBe("of 16.0 GB system RAM");
    expect(sub("System RAM")).toBe("16.0 GB total · LLM: 3.0 GB");
    expect(sub("Models")).toBe("3.0 GB on disk · 1 loaded");
    expect(within(screen.getByTestId("loaded-model")).getByText("Active")).toBeInTheDocument();
    // A server steadily running holds steady lights: only a model being loaded breathes.
    const lights = [screen.getByTestId("connection-card"), screen.getByTestId("loaded-model")].flatMap((part) =>
      Array.from(part.querySelectorAll<HTMLElement>("[data-tone]")),
    );
    expect(lights).toHaveLength(3);
    for (const light of lights) expect(light.style.opacity).toBe("");

    const rows = screen.getAllByRole("row").slice(1);
    expect(rows.map((r) => within(r).getAllByRole("cell").map((c) => c.textContent).slice(0, 4))).toEqual([
      ["Qwen3-4B-Q4_K_M", "2.0 GB", "qwen3", "Q4_K_M"],
      ["tiny", "1.0 GB", "—", "—"],
    ]);
  });

  it("inspects, copies the full name of and deletes a model from its menu; a failed deletion keeps the question", async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { host } = serve({ connected: false, models: [model("Qwen3-4B-Q4_K_M.gguf", 2 * GiB, "qwen3")], deleteFails: true });
    renderPage(<DashboardPage />);
    const row = (await screen.findByText("Qwen3-4B-Q4_K_M")).closest<HTMLElement>('[role="row"]')!;

    fireEvent.contextMenu(row);
    await userEvent.click(screen.getByRole("menuitem", { name: "Copy Name" }));
    expect(writeText).toHaveBeenCalledWith("Qwen3-4B-Q4_K_M.gguf");

    fireEvent.contextMenu(row);
    await userEvent.click(screen.getByRole("menuitem", { name: "Inspect" }));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("Parameters").nextSibling).toHaveTextContent("4B");
    expect(within(dialog).getByText("Format").nextSibling).toHaveTextContent("gguf");
    await userEvent.click(within(dialog).getByRole("button", { name: "Close" }));

    fireEvent.contextMenu(row);
    await userEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    expect(screen.getByRole("alertdialog")).toHaveTextContent("Delete Qwen3-4B-Q4_K_M.gguf?");
    await userEvent.click(screen.getByRole("button", { name: "Delete Permanently" }));
    await waitFor(() => expect(error).toHaveBeenCalledWith("Failed to delete:", "Failed to delete model: busy"));
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    expect(host.invoke).toHaveBeenCalledWith("delete_local_model", { name: "Qwen3-4B-Q4_K_M.gguf" });
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
});
