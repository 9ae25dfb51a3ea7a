import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { App } from "./App";
import { runOnce } from "./installOnce";

const config = { port: 1244, n_gpu_layers: 99, ctx_size: 32768, flash_attention: true, n_parallel: null, cache_type_k: "q8_0", cache_type_v: "q8_0" };

function answers(health: unknown) {
  return async (name: string) => {
    switch (name) {
      case "server_health":
        return health;
      case "server_get_config":
        return config;
      case "get_process_stats":
        return { cpu_percent: 12.5, memory_bytes: 1536 };
      case "server_install":
        throw "Failed to fetch release info: Could not resolve host";
      default:
        return null;
    }
  };
}

describe("App", () => {
  afterEach(() => {
    window.history.replaceState(null, "", "/");
    localStorage.clear();
  });

  it("installs once under double mounting, shows the frame and follows the routes", async () => {
    localStorage.setItem("kestrune-setup-complete", "true");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { host } = installFakeHost(answers({ connected: true, loading: false, version: "llama.cpp", error: null }));
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    );

    expect(await within(screen.getByTestId("server-status")).findByText("Server Running")).toBeInTheDocument();
    await waitFor(() => expect(error).toHaveBeenCalledWith("Auto-install/update failed:", "Failed to fetch release info: Could not resolve host"));
    expect(host.invoke.mock.calls.filter(([name]) => name === "server_install")).toHaveLength(1);

    const nav = screen.getByRole("navigation", { name: "Main" });
    expect(within(nav).getAllByRole("link").map((link) => link.textContent)).toEqual([
      "Dashboard^1",
      "Chat^2",
      "Models^3",
      "MCP^4",
      "Local Server^5",
      "Console",
      "Analytics",
      "Profiles",
      "Multi-Model",
      "API Gateway",
      "RAG",
      "Prompts",
      "Settings",
    ]);
    expect(screen.getByTestId("theme-name")).toHaveTextContent("Dark theme");

    // The statistics strip belongs to the dashboard only.
    expect(await screen.findByTestId("process-stats")).toHaveTextContent("CPU 12.5%MEM 1.5 KB");
    await userEvent.click(within(nav).getByRole("link", { name: /Chat/ }));
    expect(await screen.findByRole("heading", { name: "Kestrune Chat" })).toBeInTheDocument();
    expect(within(nav).getByRole("link", { name: /Chat/ })).toHaveAttribute("aria-current", "page");
    expect(screen.queryByTestId("process-stats")).toBeNull();

    // A path without a page keeps the frame and leaves the main area empty.
    act(() => {
      window.history.pushState(null, "", "/nowhere");
      window.dispatchEvent(new PopStateEvent("popstate"));
    });
    expect(screen.getByRole("main")).toBeEmptyDOMElement();
    expect(nav).toBeInTheDocument();
  });

  // After the test above: the launch install runs once per module, as once per page load.
  it("shows the setup wizard over the frame until it is skipped, and remembers the skip", async () => {
    installFakeHost(answers({ connected: false, loading: false, version: null, error: null }));
    const { unmount } = render(<App />);
    expect(await screen.findByRole("heading", { name: "Welcome to Kestrune" })).toBeInTheDocument();
    expect(screen.getByRole("navigation", { name: "Main" })).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Skip setup — I know what I'm doing" }));
    expect(screen.queryByTestId("setup-wizard")).toBeNull();
    expect(localStorage.getItem("kestrune-setup-complete")).toBe("true");

    unmount();
    render(<App />);
    expect(await screen.findByRole("heading", { name: "Dashboard" })).toBeInTheDocument();
    expect(screen.queryByTestId("setup-wizard")).toBeNull();
  });
});

describe("runOnce", () => {
  it("starts the task on the first call only", async () => {
    const task = vi.fn(async () => "b8000");
    const start = runOnce(task);
    start();
    start();
    start();
    expect(task).toHaveBeenCalledTimes(1);
  });
});
