import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter } from "react-router-dom";
import { describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { ErrorBoundary } from "./ErrorBoundary";
import { KeyboardShortcutsModal } from "./KeyboardShortcutsModal";
import { Sidebar } from "./Sidebar";
import { TOGGLE_SHORTCUTS_HELP } from "./shortcuts";

describe("Sidebar server status", () => {
  // The words and lights of the Local Server page, the hung process included.
  const silent = { connected: false, loading: false, version: null, error: "Connection refused" };
  it.each([
    ["connected", { connected: true, loading: false, version: "llama.cpp", error: null }, false, "success", "Server Running"],
    ["loading", { connected: false, loading: true, version: "llama.cpp", error: null }, false, "warning", "Loading Model..."],
    ["unreachable", silent, false, "danger", "Server Stopped"],
    ["running without answering", silent, true, "warning", "Server Not Answering"],
  ])("%s", async (_what, health, running, tone, text) => {
    installFakeHost(async (name) => (name === "get_llm_memory" ? { rss_bytes: 0, running } : health));
    render(
      <QueryClientProvider client={new QueryClient()}>
        <MemoryRouter>
          <Sidebar />
        </MemoryRouter>
      </QueryClientProvider>,
    );
    const status = screen.getByTestId("server-status");
    expect(status).toHaveTextContent("Server Stopped");
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(status).toHaveAttribute("data-tone", tone);
  });
});

describe("KeyboardShortcutsModal", () => {
  it("flips on the help event and closes by Escape, backdrop and button, not by a click inside", async () => {
    render(<KeyboardShortcutsModal />);
    const toggle = () => window.dispatchEvent(new Event(TOGGLE_SHORTCUTS_HELP));
    expect(screen.queryByRole("dialog")).toBeNull();

    act(toggle);
    expect(await screen.findByRole("dialog", { name: "Keyboard Shortcuts" })).toHaveTextContent("Ctrl+3");
    await userEvent.click(screen.getByText("Toggle this help"));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();

    act(toggle);
    await userEvent.click(await screen.findByTestId("modal-backdrop"));
    expect(screen.queryByRole("dialog")).toBeNull();

    act(toggle);
    await userEvent.click(await screen.findByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("ErrorBoundary", () => {
  it("shows the error card and renders again on Try Again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let broken = true;
    function Fragile() {
      if (broken) throw new Error("Cannot read properties of undefined");
      return <p>Back again</p>;
    }
    render(
      <ErrorBoundary>
        <Fragile />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("heading", { name: "Something went wrong" })).toBeInTheDocument();
    expect(screen.getByText("Cannot read properties of undefined")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Reload App" })).toBeInTheDocument();

    broken = false;
    await userEvent.click(screen.getByRole("button", { name: "Try Again" }));
    expect(screen.getByText("Back again")).toBeInTheDocument();
  });
});
