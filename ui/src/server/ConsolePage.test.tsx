import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import {
  appendLines,
  CHUNK_LINES,
  copiedText,
  EMPTY_LOG,
  filterLines,
  footerText,
  lineTime,
  lineTone,
  type LogStore,
  makeLines,
  MAX_CONSOLE_LINES,
} from "./consoleLines";
import { ConsolePage } from "./ConsolePage";

/** Every kept line, oldest first. */
const allLines = (log: LogStore) => log.chunks.flatMap((chunk) => chunk.lines);

describe("console line rules", () => {
  it.each([
    ["ggml ERROR: out of memory", "danger"],
    ["fatal: cannot open", "danger"],
    ["Warning: no GPU, error-free", "danger"],
    ["WARN: slow", "warning"],
    ["model loaded", "success"],
    ["server is listening on 127.0.0.1", "success"],
    ["all slots ready", "success"],
    ["main: build 1", "normal"],
  ])("%s is %s", (text, tone) => {
    expect(lineTone(text)).toBe(tone);
  });

  it("counts lines in the footer", () => {
    expect(footerText(1, 1, "")).toBe("1 line");
    expect(footerText(0, 0, "")).toBe("0 lines");
    expect(footerText(3, 40, "ERR")).toBe("3 lines (filtered from 40)");
  });

  it("keeps the newest 5000 lines and numbers every line once", () => {
    const texts = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `${prefix}${i}`);
    // Batches of every size: one line, a part of a chunk, several chunks, past the cap, more than the cap.
    let log = EMPTY_LOG;
    const expected: string[] = [];
    for (const [prefix, n] of [["a", 1], ["b", 5], ["c", CHUNK_LINES + 3], ["d", 4990], ["e", 20], ["f", 7000], ["g", 1]] as const) {
      log = appendLines(log, makeLines(texts(prefix, n)));
      expected.push(...texts(prefix, n));
      const all = allLines(log);
      expect(all.map((l) => l.text)).toEqual(expected.slice(-MAX_CONSOLE_LINES));
      expect(log.count).toBe(all.length);
      expect(new Set(all.map((l) => l.id)).size).toBe(all.length);
      expect(log.chunks.every((chunk) => chunk.lines.length > 0 && chunk.lines.length <= CHUNK_LINES)).toBe(true);
    }
  });

  it("filters without case, reusing what did not change", () => {
    const first = appendLines(EMPTY_LOG, makeLines(["Error one", "fine", ...Array.from({ length: CHUNK_LINES }, () => "quiet")]));
    const once = filterLines(first, "ERR");
    expect(allLines(once).map((l) => l.text)).toEqual(["Error one"]);
    expect(once.count).toBe(1);
    const more = filterLines(appendLines(first, makeLines(["an error"])), "ERR");
    expect(more.chunks[0]).toBe(once.chunks[0]);
    expect(allLines(more).map((l) => l.text)).toEqual(["Error one", "an error"]);
    expect(filterLines(first, "")).toBe(first);
  });

  it("copies the lines between two points of a selection, also those not drawn", () => {
    const log = appendLines(EMPTY_LOG, makeLines(Array.from({ length: 40 }, (_, i) => `line ${i}`)));
    const filtered = filterLines(log, "line 1");
    const id = (text: string) => allLines(log).find((line) => line.text === text)!.id;
    const cases: [string, LogStore, Parameters<typeof copiedText>[1], Parameters<typeof copiedText>[2], string][] = [
      ["all", log, null, null, allLines(log).map((l) => l.text).join("\n")],
      ["all filtered", filtered, null, null, "line 1\nline 10\nline 11\nline 12\nline 13\nline 14\nline 15\nline 16\nline 17\nline 18\nline 19"],
      ["inside one line", log, { id: id("line 12"), offset: 2 }, { id: id("line 12"), offset: 6 }, "ne 1"],
      ["across chunks, cut at both ends", log, { id: id("line 14"), offset: 5 }, { id: id("line 17"), offset: 4 }, "14\nline 15\nline 16\nline"],
      ["whole lines", log, { id: id("line 38") }, { id: id("line 39") }, "line 38\nline 39"],
      ["from a line to the end", log, { id: id("line 38") }, null, "line 38\nline 39"],
    ];
    for (const [what, store, from, to, text] of cases) expect(copiedText(store, from, to), what).toBe(text);
  });

  it("shows the time on the 24-hour clock", () => {
    expect(lineTime(new Date(2026, 0, 2, 7, 5, 9))).toBe("07:05:09");
    expect(lineTime(new Date(2026, 0, 2, 23, 59, 0))).toBe("23:59:00");
  });
});

describe("ConsolePage", () => {
  it("shows the kept lines, then live ones, filtered and cleared", async () => {
    let answer: (lines: string[]) => void = () => {};
    const { emit, listenerCount } = installFakeHost(
      (name) => (name === "server_get_logs" ? new Promise((resolve) => (answer = resolve)) : Promise.reject(name)),
    );
    const { unmount } = render(<ConsolePage />);
    expect(screen.getByText("No log output yet")).toBeInTheDocument();
    await waitFor(() => expect(listenerCount("server-log")).toBe(1));

    // A line before the kept ones arrive is replaced by them.
    act(() => emit("server-log", ["early line"]));
    await screen.findByText("early line");
    await act(async () => answer(["main: loading model", "error: bad tensor", "warn: slow disk"]));
    expect(screen.queryByText("early line")).toBeNull();
    expect(screen.getByText("error: bad tensor").dataset.tone).toBe("danger");
    expect(screen.getByText("warn: slow disk").dataset.tone).toBe("warning");

    // Lines come in batches, with terminal colours taken out of the shown text.
    act(() => {
      emit("server-log", ["server is listening on http://127.0.0.1:1244", "\u001b[31mError\u001b[0m again"]);
      emit("server-log", ["[12 lines dropped: the output came faster than it could be shown]"]);
    });
    expect((await screen.findByText("server is listening on http://127.0.0.1:1244")).dataset.tone).toBe("success");
    expect(screen.getByText("Error again").dataset.tone).toBe("danger");
    expect(screen.getByTestId("console-footer")).toHaveTextContent("6 lines");

    fireEvent.change(screen.getByPlaceholderText("Filter logs..."), { target: { value: "ERR" } });
    expect(screen.getByTestId("console-footer")).toHaveTextContent("2 lines (filtered from 6)");
    expect(screen.queryByText("warn: slow disk")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(screen.getByText("No log output yet")).toBeInTheDocument();
    expect(screen.getByText("Load a model from the Local Server page to see logs here")).toBeInTheDocument();

    unmount();
    await waitFor(() => expect(listenerCount("server-log")).toBe(0));
  });

  it("turns auto-scroll off when scrolled up 40 pixels from the end, and on again by its button", async () => {
    installFakeHost(async (name) => (name === "server_get_logs" ? ["a", "b"] : null));
    render(<ConsolePage />);
    await screen.findByText("a");
    const log = screen.getByTestId("console-log");
    Object.defineProperty(log, "scrollHeight", { configurable: true, value: 1000 });
    Object.defineProperty(log, "clientHeight", { configurable: true, value: 200 });
    log.scrollTo = () => {};

    log.scrollTop = 761; // 39 pixels above the end
    fireEvent.scroll(log);
    expect(screen.getByRole("button", { name: "Auto-scroll on" })).toBeInTheDocument();
    log.scrollTop = 760; // 40 pixels: off
    fireEvent.scroll(log);
    expect(screen.getByRole("button", { name: "Auto-scroll off" })).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Auto-scroll off" }));
    expect(screen.getByRole("button", { name: "Auto-scroll on" })).toBeInTheDocument();
  });
});
