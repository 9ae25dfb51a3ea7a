import { invokeCommand } from "../shared/bridge";
import type { McpRegistryServer, TransportFilter } from "./registryTypes";

/** Searches and pages through the public MCP registry. */
export const mcpRegistryApi = {
  search: (query: string, transportFilter: TransportFilter | string = "all") =>
    invokeCommand<McpRegistryServer[]>("mcp_registry_search", { query, transportFilter }),
  browse: (cursor: string) => invokeCommand<[McpRegistryServer[], string | null]>("mcp_registry_browse", { cursor }),
};
