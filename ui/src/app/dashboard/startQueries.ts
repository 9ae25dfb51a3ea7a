import type { QueryClient } from "@tanstack/react-query";
import { mcpApi } from "../../mcp/mcpApi";
import { serverApi } from "../../server/serverApi";
import { queryKeys } from "../../shared/queryKeys";
import { llmMemoryApi } from "../../sysinfo/llmMemoryApi";
import { systemApi } from "../../sysinfo/systemApi";

/** What the sidebar asks on every page. */
const frameQueries = [{ queryKey: queryKeys.server.health, queryFn: serverApi.health }];

/** What the dashboard and its corner strip ask when they first show. */
const dashboardQueries = [
  { queryKey: queryKeys.server.models, queryFn: serverApi.listModels },
  { queryKey: queryKeys.server.loaded, queryFn: serverApi.loadedModel },
  { queryKey: queryKeys.sysinfo.memory, queryFn: systemApi.getMemory },
  { queryKey: queryKeys.llm.memory, queryFn: llmMemoryApi.memory },
  { queryKey: queryKeys.mcp.servers, queryFn: mcpApi.listServers },
  { queryKey: queryKeys.sysinfo.processStats, queryFn: systemApi.getProcessStats },
];

/**
 * Sends the first page's queries at once, before React has rendered anything: their answers are on the way
 * during the first render, and the screens' queries take up the requests under way instead of sending their
 * own. Only the sidebar's query for a page other than the dashboard.
 */
export function startFirstQueries(client: QueryClient, path: string) {
  for (const query of path === "/" ? [...frameQueries, ...dashboardQueries] : frameQueries) {
    void client.prefetchQuery<unknown>(query);
  }
}
