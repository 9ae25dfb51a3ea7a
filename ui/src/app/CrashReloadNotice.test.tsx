import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { CRASH_RELOAD_TEXT, CrashReloadNotice } from "./CrashReloadNotice";

describe("CrashReloadNotice", () => {
  afterEach(() => {
    delete window.__kestrune_reloaded_after_crash;
  });

  it("says nothing on an ordinary load", () => {
    render(<CrashReloadNotice />);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("says once, until dismissed, that the page was reloaded after a crash", () => {
    window.__kestrune_reloaded_after_crash = true;
    render(<CrashReloadNotice />);
    expect(screen.getByRole("status")).toHaveTextContent(CRASH_RELOAD_TEXT);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("status")).toBeNull();
  });
});
