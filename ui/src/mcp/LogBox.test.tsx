import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { LogBox } from "./LogBox";

describe("LogBox", () => {
  it("selects its own lines, all of them, on Ctrl+A while it has the focus", () => {
    const lines = Array.from({ length: 300 }, (_, i) => ({ stream: i % 2 ? "stderr" : "stdout", line: `line ${i}` }));
    render(
      <>
        <p>page text</p>
        <LogBox lines={lines} empty="nothing yet" />
      </>,
    );
    const log = screen.getByRole("log");
    log.focus();
    expect(log).toHaveFocus();
    fireEvent.keyDown(log, { key: "a", ctrlKey: true });
    const selected = document.getSelection()!.toString();
    expect(selected).toContain("line 0");
    expect(selected).toContain("line 299");
    expect(selected).not.toContain("page text");
    // Other keys and Ctrl with other letters are left alone.
    document.getSelection()!.removeAllRanges();
    fireEvent.keyDown(log, { key: "c", ctrlKey: true });
    expect(document.getSelection()!.toString()).toBe("");
  });
});
