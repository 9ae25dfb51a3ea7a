import { screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { renderPage } from "../../test/renderPage";
import { installFakeHost } from "../../test/fakeHost";
import { analyticsFigures } from "../metricsFigures";
import { AnalyticsPage } from "./AnalyticsPage";

const metrics = (prompt: number, generated: number, seconds = 10, requests: number | null = 4) => ({
  prompt_tokens_total: prompt,
  generation_tokens_total: generated,
  requests_total: requests,
  prompt_seconds_total: 1,
  generation_seconds_total: seconds,
});

describe("analyticsFigures", () => {
  it.each([
    ["the 1.5M / 0.5M example", metrics(1_500_000, 500_000), { totalTokens: 2_000_000, promptCost: 0.225, genCost: 0.3, saved: 0.525, genSpeed: 50_000 }],
    ["no metrics", undefined, { totalTokens: 0, promptCost: 0, genCost: 0, saved: 0, genSpeed: 0 }],
    ["no generation time", metrics(10, 20, 0), { totalTokens: 30, genSpeed: 0 }],
    ["fractional counters round", metrics(10.4, 20.6, 2), { promptTokens: 10, genTokens: 21, totalTokens: 31, genSpeed: 10.3 }],
  ])("%s", (_what, m, expected) => {
    const f = analyticsFigures(m);
    for (const [key, value] of Object.entries(expected)) expect(f[key as keyof typeof f]).toBeCloseTo(value, 9);
  });
});

function serve(m: unknown, connected = true) {
  return installFakeHost(async (name) => {
    switch (name) {
      case "server_health":
        return { connected, loading: false, version: null, error: null };
      case "server_metrics":
        return m;
      case "server_loaded_model":
        return connected ? "Qwen3-4B-Q4_K_M.gguf" : null;
      case "get_llm_memory":
        return { rss_bytes: 3 * 1024 ** 3, running: connected };
      case "get_system_memory":
        return { total_ram: 16 * 1024 ** 3, available_ram: 8 * 1024 ** 3, gpu_memory: 0, unified_memory: false };
      default:
        return null;
    }
  });
}

const card = (label: string) => screen.getAllByTestId("stat-card").find((c) => c.dataset.label === label)!;

describe("AnalyticsPage", () => {
  it("shows the cost of the 1.5M / 0.5M example on the card and in the panel", async () => {
    serve(metrics(1_500_000, 500_000));
    renderPage(<AnalyticsPage />);
    expect(await within(card("Cost Saved")).findByText("$0.525")).toBeInTheDocument();
    expect(within(card("Total Tokens")).getByTestId("stat-value")).toHaveTextContent((2_000_000).toLocaleString());
    const cost = screen.getByTestId("cost-estimation");
    expect(within(cost).getByText(`Prompt tokens (${(1_500_000).toLocaleString()})`)).toBeInTheDocument();
    expect(within(cost).getByText("$0.2250")).toBeInTheDocument();
    expect(within(cost).getByText("$0.3000")).toBeInTheDocument();
    expect(within(cost).getByText("$0.5250")).toBeInTheDocument();
    expect(within(cost).getByText("Based on GPT-4o-mini pricing: $0.15/M input, $0.6/M output tokens")).toBeInTheDocument();
    expect(await screen.findByText("Qwen3-4B-Q4_K_M")).toBeInTheDocument();
    expect(screen.getAllByText("3.0 GB")).toHaveLength(2);
    expect(screen.getByText("8.0 GB free")).toBeInTheDocument();
    expect(screen.getAllByText("Collecting data...")).toHaveLength(3);
  });

  it.each([
    ["saved just under 0.001", metrics(0, 1666), ["$0.0000", "$0.0010", "$0.0010"]],
    ["no tokens at all", metrics(0, 0, 0, 0), ["$0.0000", "$0.0000", "$0.0000"]],
  ])("shows — on the card with %s, and the panel's four decimals", async (_what, m, costs) => {
    serve(m);
    renderPage(<AnalyticsPage />);
    const panel = await screen.findByTestId("cost-estimation");
    await waitFor(() => expect([...panel.querySelectorAll(".font-mono")].map((e) => e.textContent)).toEqual(costs));
    expect(within(card("Cost Saved")).getByTestId("stat-value")).toHaveTextContent("—");
    expect(within(card("Gen Speed")).getByTestId("stat-value")).toHaveTextContent(m.generation_seconds_total > 0 ? "166.6" : "—");
  });

  // llama-server counts decode steps, never requests: the card says so rather than show another count.
  it.each([
    ["a requests counter", 4, "4", "Since server start"],
    ["a counter at 0", 0, "—", "Since server start"],
    ["no requests counter", null, "—", "Not counted by the server"],
  ])("shows Requests with %s", async (_what, requests, shown, below) => {
    serve(metrics(100, 200, 10, requests));
    renderPage(<AnalyticsPage />);
    await waitFor(() => expect(within(card("Total Tokens")).getByTestId("stat-value")).toHaveTextContent("300"));
    expect(within(card("Requests")).getByTestId("stat-value")).toHaveTextContent(shown);
    expect(within(card("Requests")).getByTestId("stat-sub")).toHaveTextContent(below);
  });

  it("shows no model and no server memory while disconnected, and asks for no metrics", async () => {
    const { host } = serve(metrics(1, 1), false);
    renderPage(<AnalyticsPage />);
    expect(await screen.findByText("None loaded")).toBeInTheDocument();
    expect(within(card("Total Tokens")).getByTestId("stat-value")).toHaveTextContent("—");
    expect(host.invoke.mock.calls.some(([name]) => name === "server_metrics")).toBe(false);
  });
});
