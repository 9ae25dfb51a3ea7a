import { describe, expect, it } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { mcpRegistryApi } from "./mcpRegistryApi";

describe("mcpRegistryApi", () => {
  it.each([
    ["search", () => mcpRegistryApi.search("files", "local"), "mcp_registry_search", { query: "files", transportFilter: "local" }],
    ["search with the default filter", () => mcpRegistryApi.search("files"), "mcp_registry_search", { query: "files", transportFilter: "all" }],
    ["browse", () => mcpRegistryApi.browse(""), "mcp_registry_browse", { cursor: "" }],
  ] as const)("%s", async (_what, call, command, args) => {
    const { host } = installFakeHost(async () => []);
    await call();
    expect(host.invoke.mock.calls).toEqual([[command, args]]);
  });
});
