import { invokeCommand } from "../shared/bridge";
import type { McpInstallResult, McpServerConfig, McpServerStatus, McpTool } from "./types";

/** Commands that keep, start, stop and call the user's MCP servers. */
export const mcpApi = {
  listServers: () => invokeCommand<McpServerStatus[]>("list_mcp_servers"),
  addServer: (name: string, command: string, args: string[], env: Record<string, string>) =>
    invokeCommand<McpServerConfig>("add_mcp_server", { name, command, args, env }),
  updateServer: (
    id: string,
    name: string,
    command: string,
    args: string[],
    env: Record<string, string>,
    enabled: boolean,
  ) => invokeCommand<null>("update_mcp_server", { id, name, command, args, env, enabled }),
  removeServer: (id: string) => invokeCommand<null>("remove_mcp_server", { id }),
  startServer: (id: string) => invokeCommand<McpTool[]>("start_mcp_server", { id }),
  stopServer: (id: string) => invokeCommand<null>("stop_mcp_server", { id }),
  callTool: (id: string, toolName: string, args: unknown) =>
    invokeCommand<unknown>("call_mcp_tool", { id, toolName, arguments: args }),
  installAndStart: (name: string, command: string, args: string[], env: Record<string, string>) =>
    invokeCommand<McpInstallResult>("install_and_start_mcp_server", { name, command, args, env }),
};
