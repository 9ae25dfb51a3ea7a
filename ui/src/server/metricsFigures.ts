import type { ServerMetrics } from "./types";

/** Tokens per second of generation since the server started; 0 without metrics or generation time. */
export function generationSpeed(metrics: ServerMetrics | undefined): number {
  if (!metrics || !(metrics.generation_seconds_total > 0)) return 0;
  return metrics.generation_tokens_total / metrics.generation_seconds_total;
}

/** Requests served since the server started (0 without metrics), or null where the server counts none. */
export function requestCount(metrics: ServerMetrics | undefined): number | null {
  if (!metrics) return 0;
  return metrics.requests_total === null ? null : Math.round(metrics.requests_total);
}

/** The Requests card: its figure ("—" for none or an absent counter) and the line below it. */
export function requestsCard(requests: number | null): { value: string; sub: string } {
  if (requests === null) return { value: "—", sub: "Not counted by the server" };
  return { value: requests > 0 ? String(requests) : "—", sub: "Since server start" };
}

/** US dollars per million tokens at the paid service the analytics page compares with (GPT-4o-mini). */
export const costRates = { prompt: 0.15, generation: 0.6 };

export interface AnalyticsFigures {
  promptTokens: number;
  genTokens: number;
  totalTokens: number;
  requests: number | null;
  genSpeed: number;
  promptCost: number;
  genCost: number;
  saved: number;
}

/** The analytics page's figures from the server's counters; absent metrics count as zeros. */
export function analyticsFigures(metrics: ServerMetrics | undefined): AnalyticsFigures {
  const promptTokens = Math.round(metrics?.prompt_tokens_total ?? 0);
  const genTokens = Math.round(metrics?.generation_tokens_total ?? 0);
  const promptCost = (promptTokens / 1_000_000) * costRates.prompt;
  const genCost = (genTokens / 1_000_000) * costRates.generation;
  return {
    promptTokens,
    genTokens,
    totalTokens: promptTokens + genTokens,
    requests: requestCount(metrics),
    genSpeed: generationSpeed(metrics),
    promptCost,
    genCost,
    saved: promptCost + genCost,
  };
}

/** A count with the locale's digit grouping ("2,000,000" in English). */
export function groupedNumber(n: number): string {
  return n.toLocaleString();
}
