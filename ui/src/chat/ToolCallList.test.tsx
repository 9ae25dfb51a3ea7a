import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ToolCallList } from "./ToolCallList";
import type { ToolCallEvent } from "./types";

const calls = (count: number, skippedFrom = count): ToolCallEvent[] =>
  Array.from({ length: count }, (_, i) => ({
    name: `tool_${i}`,
    arguments: `{"n":${i}}`,
    result: i < skippedFrom ? `r${i}` : "Not run",
    status: i < skippedFrom ? "done" : "skipped",
  }));

const drawn = () => screen.getAllByTestId("tool-call");
const head = (name: string) => screen.getByRole("button", { name: new RegExp(`${name}(?!\\d)`) });

describe("ToolCallList", () => {
  it("draws a few cards of 20,000 and reaches every one by keyboard from its one tab stop", () => {
    render(<ToolCallList calls={calls(20_000, 64)} />);
    expect(drawn().length).toBeLessThan(60);
    expect(screen.getAllByRole("listitem")[0]).toHaveAttribute("aria-setsize", "20000");
    const stops = screen.getAllByRole("button").filter((b) => b.tabIndex === 0);
    expect(stops.map((b) => b.textContent)).toEqual(["Called tool_0click to expand"]);

    // Each key: where the focus lands.
    const moves: [string, string][] = [
      ["ArrowDown", "tool_1"],
      ["End", "tool_19999"],
      ["ArrowUp", "tool_19998"],
      ["PageUp", ""],
      ["Home", "tool_0"],
      ["ArrowUp", "tool_0"],
      ["PageDown", ""],
    ];
    stops[0].focus();
    for (const [key, name] of moves) {
      fireEvent.keyDown(document.activeElement!, { key });
      const focused = document.activeElement as HTMLElement;
      expect(focused).toHaveAttribute("data-card-head");
      if (name !== "") expect(focused.textContent).toMatch(new RegExp(`${name}(?!\\d)`));
      expect(focused.tabIndex).toBe(0);
      expect(screen.getAllByRole("button").filter((b) => b.tabIndex === 0)).toEqual([focused]);
      expect(drawn().length).toBeLessThan(80);
    }

    // The last call, far out of the first view, opens from the keyboard and shows it was not run.
    fireEvent.keyDown(document.activeElement!, { key: "End" });
    fireEvent.keyDown(document.activeElement!, { key: " " });
    const last = head("tool_19999").closest<HTMLElement>("[data-testid=tool-call]")!;
    expect(last).toHaveAttribute("data-status", "skipped");
    expect(within(last).getByTestId("tool-result")).toHaveTextContent("Not run");
  });

  it("keeps a card open while the list changes under it", () => {
    const { rerender } = render(<ToolCallList calls={calls(3)} />);
    fireEvent.click(head("tool_1"));
    expect(screen.getAllByTestId("tool-result").map((r) => r.textContent)).toEqual(["r1"]);
    rerender(<ToolCallList calls={calls(500)} />);
    expect(screen.getAllByTestId("tool-result").map((r) => r.textContent)).toEqual(["r1"]);
    expect(head("tool_1")).toHaveAttribute("aria-expanded", "true");
  });
});
