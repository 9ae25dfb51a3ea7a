import type { McpServerStatus } from "../../mcp/types";
import { generationSpeed, requestCount } from "../../server/metricsFigures";
import type { ModelInfo, ServerMetrics } from "../../server/types";

/** Samples of the dashboard's history kept while the page is shown. */
export const dashboardHistoryLimit = 300;

export interface DashboardFigures {
  /** Prompt and generated tokens since the server started. */
  totalTokens: number;
  /** Requests served; null where the server counts none. */
  requests: number | null;
  /** Tokens per second of generation. */
  speed: number;
  /** Bytes of all local model files. */
  diskUse: number;
  runningMcp: number;
}

/** The dashboard's derived figures; absent inputs count as zeros. */
export function dashboardFigures(
  metrics: ServerMetrics | undefined,
  models: ModelInfo[] | undefined,
  mcpServers: McpServerStatus[] | undefined,
): DashboardFigures {
  return {
    totalTokens: Math.round((metrics?.prompt_tokens_total ?? 0) + (metrics?.generation_tokens_total ?? 0)),
    requests: requestCount(metrics),
    speed: generationSpeed(metrics),
    diskUse: (models ?? []).reduce((sum, model) => sum + model.size, 0),
    runningMcp: (mcpServers ?? []).filter((server) => server.running).length,
  };
}
