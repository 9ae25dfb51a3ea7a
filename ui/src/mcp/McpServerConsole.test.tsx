import { act, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { McpServerConsole } from "./McpServerConsole";

const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

describe("McpServerConsole", () => {
  it("keeps the newest 300 lines of its own server only, and stops listening when hidden", async () => {
    const { emit, listenerCount } = installFakeHost(async () => null);
    const view = render(<McpServerConsole serverId="a" />);
    expect(screen.getByText("Start or interact with the server to see logs...")).toBeInTheDocument();
    await act(async () => {});
    expect(listenerCount("mcp-server-log")).toBe(1);

    for (let i = 0; i < 305; i++) emit("mcp-server-log", { server_id: "a", stream: i % 2 ? "stderr" : "system", line: `line ${i}` });
    emit("mcp-server-log", { server_id: "b", stream: "stderr", line: "other server" });
    await nextFrame();

    const rows = screen.getByRole("log").children;
    expect(rows).toHaveLength(300);
    expect(rows[0].textContent).toBe("[stderr] line 5");
    expect(rows[299].textContent).toBe("[system] line 304");
    expect(screen.queryByText("other server")).toBeNull();

    view.unmount();
    await act(async () => {});
    expect(listenerCount("mcp-server-log")).toBe(0);
  });
});
