import type { McpServerStatus, McpTool } from "./types";

/** What the listing says a server offers: a running server's discovered tools, or why discovery failed. */
export interface ListedDiscovery {
  tools: McpTool[];
  error: string | null;
}

/** A stopped server offers nothing, whatever an older answer held. */
export function listedDiscovery(server: McpServerStatus): ListedDiscovery {
  return server.running ? { tools: server.tools, error: server.error } : { tools: [], error: null };
}
