import { describe, expect, it } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { mcpApi } from "./mcpApi";

const env = { API_KEY: "k" };

// Each method, the command it sends and the argument keys the core reads.
const calls: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["listServers", () => mcpApi.listServers(), "list_mcp_servers", {}],
  ["addServer", () => mcpApi.addServer("Memory", "npx", ["-y", "pkg"], env), "add_mcp_server", { name: "Memory", command: "npx", args: ["-y", "pkg"], env }],
  [
    "updateServer",
    () => mcpApi.updateServer("id-1", "Memory", "npx", [], {}, true),
    "update_mcp_server",
    { id: "id-1", name: "Memory", command: "npx", args: [], env: {}, enabled: true },
  ],
  ["removeServer", () => mcpApi.removeServer("id-1"), "remove_mcp_server", { id: "id-1" }],
  ["startServer", () => mcpApi.startServer("id-1"), "start_mcp_server", { id: "id-1" }],
  ["stopServer", () => mcpApi.stopServer("id-1"), "stop_mcp_server", { id: "id-1" }],
  ["callTool with an object", () => mcpApi.callTool("id-1", "echo", { text: "hi" }), "call_mcp_tool", { id: "id-1", toolName: "echo", arguments: { text: "hi" } }],
  ["callTool with null arguments", () => mcpApi.callTool("id-1", "echo", null), "call_mcp_tool", { id: "id-1", toolName: "echo", arguments: null }],
  [
    "installAndStart",
    () => mcpApi.installAndStart("Memory", "npx", ["-y", "pkg"], env),
    "install_and_start_mcp_server",
    { name: "Memory", command: "npx", args: ["-y", "pkg"], env },
  ],
];

describe("mcpApi", () => {
  it.each(calls)("%s", async (_method, call, command, args) => {
    const { host } = installFakeHost(async () => null);
    await call();
    expect(host.invoke.mock.calls).toEqual([[command, args]]);
  });
});
