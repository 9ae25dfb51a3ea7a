/** Records of the MCP area, as the core sends them. */

/** A tool one MCP server offers; `input_schema` is its JSON schema, null when the server gives none. */
export interface McpTool {
  name: string;
  description: string;
  input_schema: unknown;
}

/** One configured MCP server, as stored in the list. */
export interface McpServerConfig {
  id: string;
  name: string;
  command: string;
  args: string[];
  env: Record<string, string>;
  enabled: boolean;
}

/** One configured MCP server as the list command reports it. */
export interface McpServerStatus extends McpServerConfig {
  running: boolean;
  /** A running server's tools as its start discovered them; empty for a stopped server. */
  tools: McpTool[];
  /** Why a running server's tool discovery failed; null otherwise. */
  error: string | null;
}

/** One line of the "mcp-server-log" event, whose payload is a batch (list) of them. */
export interface McpServerLog {
  server_id: string;
  stream: "stderr" | "system" | string;
  line: string;
}

/** Result of an install: the new server's id and the tools it offers. */
export interface McpInstallResult {
  id: string;
  tools: McpTool[];
}
