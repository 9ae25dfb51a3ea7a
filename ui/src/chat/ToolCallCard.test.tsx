import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { PLAIN_PART_CHARS } from "./render/markdownBlocks";
import { WINDOWED_PARTS } from "./render/PlainText";
import { ToolCallCard } from "./ToolCallCard";
import type { ToolCallEvent } from "./types";

const card = (call: Partial<ToolCallEvent>) =>
  render(<ToolCallCard call={{ name: "echo", arguments: '{"message":"hi"}', result: null, status: "done", ...call }} />);

describe("ToolCallCard", () => {
  it("shows a calling card without a hint that still opens, with re-indented arguments", () => {
    card({ status: "calling" });
    expect(screen.getByText(/Calling/)).toBeInTheDocument();
    expect(screen.queryByText("click to expand")).toBeNull();
    fireEvent.click(screen.getByTestId("tool-call"));
    expect(screen.getByText("Arguments").nextSibling).toBeTruthy();
    expect(screen.getByText(/"message": "hi"/).textContent).toBe('{\n  "message": "hi"\n}');
    expect(screen.queryByText("Result")).toBeNull();
  });

  it("shows arguments that are not JSON unchanged, and closes on a second click but not from inside", () => {
    card({ arguments: "not {json", result: "ok" });
    fireEvent.click(screen.getByText("click to expand"));
    expect(screen.getByText("not {json")).toBeInTheDocument();
    fireEvent.click(screen.getByText("not {json"));
    expect(screen.getByText("click to collapse")).toBeInTheDocument();
    fireEvent.click(screen.getByTestId("tool-call"));
    expect(screen.queryByText("not {json")).toBeNull();
  });

  it.each([
    [500, false],
    [501, true],
  ])("a result of %d characters has an expand button: %s", (length, long) => {
    card({ result: "r".repeat(length) });
    fireEvent.click(screen.getByTestId("tool-call"));
    expect(screen.getByTestId("tool-result").textContent).toHaveLength(500);
    const button = screen.queryByRole("button", { name: `Show full result (${length.toLocaleString()} chars)` });
    expect(button !== null).toBe(long);
    if (!button) return;
    fireEvent.click(button);
    expect(screen.getByTestId("tool-result").textContent).toHaveLength(length);
    fireEvent.click(screen.getByRole("button", { name: "Show less" }));
    expect(screen.getByTestId("tool-result").textContent).toHaveLength(500);
  });

  it("draws megabytes of arguments and result as they came, in plain parts laid out only near the view", () => {
    const big = `{"message":"${"x".repeat(2_000_000)}"}`;
    card({ arguments: big, result: big });
    fireEvent.click(screen.getByTestId("tool-call"));
    const argumentsBox = screen.getByText("Arguments").parentElement!.nextElementSibling!;
    expect(argumentsBox.querySelectorAll("[data-windowed]").length).toBeGreaterThan(WINDOWED_PARTS);
    expect(argumentsBox.textContent!.length).toBeLessThanOrEqual(PLAIN_PART_CHARS);
    expect(argumentsBox.textContent!.endsWith('x"}')).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: `Show full result (${big.length.toLocaleString()} chars)` }));
    const result = screen.getByTestId("tool-result");
    expect(result.querySelectorAll("[data-windowed]").length).toBeGreaterThan(WINDOWED_PARTS);
    expect(result.textContent!.length).toBeLessThanOrEqual(PLAIN_PART_CHARS);
  });

  it("shows a call the core did not run as not run, with the note it answered and no expand hint", () => {
    const note = "Not run: the model asked for more than 64 tool calls at once; only the first 64 were run.";
    card({ status: "skipped", result: note });
    expect(screen.getByTestId("tool-call")).toHaveTextContent(/^Not run: echo$/);
    expect(screen.getByTestId("tool-call").querySelector("[data-tone]")).toHaveAttribute("data-tone", "muted");
    fireEvent.keyDown(screen.getByRole("button", { name: /echo/ }), { key: "Enter" });
    expect(screen.getByTestId("tool-result")).toHaveTextContent(note);
    expect(screen.queryByText("(error)")).toBeNull();
  });

  it("marks an error result", () => {
    card({ status: "error", result: "Error: No MCP server found for tool echo" });
    expect(screen.getByText(/Called/)).toBeInTheDocument();
    expect(screen.queryByText("click to expand")).toBeNull();
    fireEvent.click(screen.getByTestId("tool-call"));
    expect(screen.getByText("(error)")).toBeInTheDocument();
    expect(screen.getByTestId("tool-result")).toHaveTextContent("Error: No MCP server found for tool echo");
  });
});
