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

    // Batches of lines, one of them mixing servers; colours are taken out of the shown text.
    const line = (i: number) => ({ server_id: "a", stream: i % 2 ? "stderr" : "system", line: `line ${i}` });
    emit("mcp-server-log", Array.from({ length: 200 }, (_, i) => line(i)));
    emit("mcp-server-log", [...Array.from({ length: 104 }, (_, i) => line(200 + i)), { server_id: "b", stream: "stderr", line: "other server" }]);
    emit("mcp-server-log", [{ server_id: "a", stream: "stderr", line: "\u001b[1;31mfailed\u001b[0m" }]);
    await nextFrame();

    const rows = screen.getByRole("log").children;
    expect(rows).toHaveLength(300);
    expect(rows[0].textContent).toBe("[stderr] line 5");
    expect(rows[298].textContent).toBe("[stderr] line 303");
    expect(rows[299].textContent).toBe("[stderr] failed");
    expect(screen.queryByText("other server")).toBeNull();

    view.unmount();
    await act(async () => {});
    expect(listenerCount("mcp-server-log")).toBe(0);
  });
});
