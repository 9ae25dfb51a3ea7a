import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { renderPage } from "../test/renderPage";
import { McpPage } from "./McpPage";
import type { McpRegistryServer } from "./registryTypes";
import { listedDiscovery } from "./serverTools";
import type { McpServerStatus, McpTool } from "./types";

const unpackaged: McpRegistryServer = {
  name: "io.example/bare",
  title: "Bare Server",
  description: "A server that names no package",
  version: "1.0.0",
  repository_url: "",
  website_url: "",
  icon_url: "",
  packages: [],
  published_at: "2026-01-01T00:00:00Z",
  versions: [{ version: "1.0.0", packages: [], published_at: "2026-01-01T00:00:00Z" }],
  weekly_downloads: 0,
};

const tool = (name: string): McpTool => ({ name, description: "", input_schema: null });

function status(fields: Partial<McpServerStatus>): McpServerStatus {
  return { id: "s1", name: "files", command: "npx", args: [], env: {}, enabled: true, running: false, tools: [], error: null, ...fields };
}

function serve(servers: McpServerStatus[]) {
  return installFakeHost(async (name) => {
    if (name === "list_mcp_servers") return servers;
    if (name === "mcp_registry_search") return [unpackaged];
    return null;
  });
}

describe("the MCP page", () => {
  it("opens the add form once for a quick add without packages", async () => {
    serve([]);
    renderPage(<McpPage />);
    await userEvent.click(screen.getByRole("tab", { name: "Browse" }));
    await userEvent.click(await screen.findByText("Bare Server"));
    await userEvent.click(screen.getByRole("button", { name: "Add to MCP Servers" }));

    expect(await screen.findByPlaceholderText("e.g. filesystem")).toHaveValue("Bare Server");
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByPlaceholderText("e.g. filesystem")).toBeNull();

    // Back and forth between the tabs: the request was used.
    await userEvent.click(screen.getByRole("tab", { name: "Browse" }));
    await userEvent.click(screen.getByRole("tab", { name: "My Servers" }));
    expect(await screen.findByText(/No MCP servers configured yet/)).toBeInTheDocument();
    expect(screen.queryByPlaceholderText("e.g. filesystem")).toBeNull();
  });

  it("shows the core's refusal in the add form and keeps what was typed", async () => {
    const refusal = 'The environment variable name A=B contains "="';
    installFakeHost(async (name, args) => {
      if (name === "list_mcp_servers") return [];
      if (name === "add_mcp_server") {
        if ("A=B" in (args.env as Record<string, string>)) throw refusal;
        return status({ name: args.name as string });
      }
      return null;
    });
    renderPage(<McpPage />);
    await userEvent.click(await screen.findByRole("button", { name: "+ Add Server" }));
    await userEvent.type(screen.getByPlaceholderText("e.g. filesystem"), "files");
    await userEvent.type(screen.getByPlaceholderText("e.g. npx or /usr/local/bin/mcp-server"), "npx");
    await userEvent.click(screen.getByRole("button", { name: "+ Add variable" }));
    await userEvent.type(screen.getByPlaceholderText("KEY"), "A=B");
    await userEvent.type(screen.getByPlaceholderText("value"), "1");
    await userEvent.click(screen.getByRole("button", { name: "Add Server" }));

    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent(refusal);
    expect(alert.className).toContain("text-danger");
    expect(screen.getByPlaceholderText("e.g. filesystem")).toHaveValue("files");
    expect(screen.getByPlaceholderText("KEY")).toHaveValue("A=B");
    expect(screen.getByPlaceholderText("value")).toHaveValue("1");

    // Mended, the add goes through and the form closes.
    await userEvent.clear(screen.getByPlaceholderText("KEY"));
    await userEvent.type(screen.getByPlaceholderText("KEY"), "A");
    await userEvent.click(screen.getByRole("button", { name: "Add Server" }));
    await waitFor(() => expect(screen.queryByPlaceholderText("e.g. filesystem")).toBeNull());
  });

  it("shows what the listing says a running server discovered, on every visit", async () => {
    serve([
      status({ id: "a", name: "with tools", running: true, tools: [tool("read"), tool("write")] }),
      status({ id: "b", name: "refused", running: true, error: "Tools discovery failed: nesting deeper than 512 levels" }),
    ]);
    renderPage(<McpPage />);
    const [withTools, refused] = await screen.findAllByTestId("mcp-server-card");
    expect(within(withTools).getByText("2 tools")).toBeInTheDocument();
    await userEvent.click(withTools);
    expect(within(withTools).getByText("write")).toBeInTheDocument();

    expect(within(refused).getByTestId("mcp-discovery-error")).toHaveTextContent("nesting deeper than 512 levels");
    await userEvent.click(refused);
    expect(within(refused).getByText("Tools (0)")).toBeInTheDocument();
    expect(within(refused).queryByText("No tools discovered. Try restarting the server.")).toBeNull();
  });
});

describe("listedDiscovery", () => {
  it.each([
    ["a running server's tools", status({ running: true, tools: [tool("t")] }), { tools: [tool("t")], error: null }],
    ["a running server's failure", status({ running: true, error: "refused" }), { tools: [], error: "refused" }],
    ["nothing of a stopped server", status({ running: false, tools: [tool("t")], error: "old" }), { tools: [], error: null }],
  ])("gives %s", (_what, server, expected) => {
    expect(listedDiscovery(server)).toEqual(expected);
  });
});
