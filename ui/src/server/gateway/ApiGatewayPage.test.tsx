import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../../test/fakeHost";
import { renderPage } from "../../test/renderPage";
import { ApiGatewayPage } from "./ApiGatewayPage";
import { gatewayEndpoint, toolCountText } from "./gatewayText";

describe("gateway texts", () => {
  it.each([
    [0, "0 tools"],
    [1, "1 tool"],
    [3, "3 tools"],
  ])("%i tools read %s", (n, text) => {
    expect(toolCountText(n)).toBe(text);
  });

  it("falls back to the default port while the endpoint is unknown", () => {
    expect(gatewayEndpoint(undefined)).toBe("http://localhost:1244/v1");
    expect(gatewayEndpoint("http://localhost:8080")).toBe("http://localhost:8080/v1");
  });
});

const tool = { name: "t", description: "", input_schema: null };
const server = (id: string, running: boolean, tools = 0) => ({
  id,
  name: `server ${id}`,
  command: "npx",
  args: [],
  env: {},
  enabled: true,
  running,
  tools: Array.from({ length: tools }, () => tool),
  error: null,
});

function serve(connected: boolean, servers: unknown[]) {
  return installFakeHost(async (name) => {
    switch (name) {
      case "server_health":
        return { connected, loading: false, version: null, error: null };
      case "server_loaded_model":
        return connected ? "hf.co/unsloth/Qwen3-8B-GGUF:Q4_K_M" : null;
      case "server_get_endpoint":
        return "http://localhost:8080";
      case "list_mcp_servers":
        return servers;
      default:
        return null;
    }
  });
}

describe("ApiGatewayPage", () => {
  it("offers the endpoint and Quick Connect while connected, copying the file name of the model", async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    serve(true, [server("a", true, 1), server("b", false), server("c", true, 3)]);
    renderPage(<ApiGatewayPage />);

    expect(await screen.findByText("Gateway Active")).toBeInTheDocument();
    // The gateway steadily active holds a steady light.
    expect(screen.getByText("Gateway Active").parentElement!.querySelector<HTMLElement>("[data-tone]")!.style.opacity).toBe("");
    expect(await screen.findByTestId("gateway-endpoint")).toHaveTextContent("http://localhost:8080/v1");
    expect(screen.getByText("1 tool")).toBeInTheDocument();
    expect(screen.getByText("3 tools")).toBeInTheDocument();
    expect(screen.queryByText("server b")).toBeNull();

    await userEvent.click(screen.getByRole("button", { name: "Copy" }));
    expect(writeText).toHaveBeenLastCalledWith("http://localhost:8080/v1");
    expect(screen.getByRole("button", { name: "Copied!" })).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: /Model Name/ }));
    expect(screen.getByRole("button", { name: /Model Name/ })).toHaveTextContent("Q4_K_M");
    expect(writeText).toHaveBeenLastCalledWith("hf.co/unsloth/Qwen3-8B-GGUF:Q4_K_M");
    await userEvent.click(screen.getByRole("button", { name: /API Key/ }));
    expect(writeText).toHaveBeenLastCalledWith("rizavudo");

    // Tool injection does not exist yet: each running server's switch is a disabled preview that stays as it is.
    const switches = screen.getAllByRole("button", { name: "Enable" });
    expect(switches).toHaveLength(2);
    for (const button of switches) expect(button).toBeDisabled();
    expect(screen.getAllByText("Coming soon")).toHaveLength(3);
    await userEvent.click(switches[0]);
    expect(screen.queryByRole("button", { name: "Enabled" })).toBeNull();
  });

  it("hides the endpoint and Quick Connect while the server is not running", async () => {
    serve(false, [server("a", false)]);
    renderPage(<ApiGatewayPage />);
    expect(await screen.findByText("Server Not Running")).toBeInTheDocument();
    expect(await screen.findByText("No running MCP servers. Start some from the MCP page to inject their tools.")).toBeInTheDocument();
    expect(screen.queryByTestId("gateway-endpoint")).toBeNull();
    expect(screen.queryByText("Quick Connect")).toBeNull();
    expect(screen.getByText("MCP Tool Injection")).toBeInTheDocument();
  });
});
