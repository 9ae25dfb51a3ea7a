import { describe, expect, it } from "vitest";
import { formatBytes, formatCount, formatDate } from "./format";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [1, "1.0 B"],
    [1023, "1023.0 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048576, "1.0 MB"],
    [5.2 * 1024 ** 3, "5.2 GB"],
    [1024 ** 4, "1.0 TB"],
    [2048 * 1024 ** 4, "2048.0 TB"],
  ])("%s bytes read %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it("stops at the largest unit it is given", () => {
    expect(formatBytes(3 * 1024 ** 4, "GB")).toBe("3072.0 GB");
    expect(formatBytes(1536, "GB")).toBe("1.5 KB");
  });
});

describe("formatCount", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1.0K"],
    [12345, "12.3K"],
    [999999, "1000.0K"],
    [1500000, "1.5M"],
    [999_999_999, "1000.0M"],
    [2_500_000_000, "2.5B"],
    [7.2e12, "7.2T"],
    [3e15, "3.0Qa"],
    [2 ** 64 - 1, "18.4Qi"],
  ])("%s reads %s", (n, text) => {
    expect(formatCount(n)).toBe(text);
  });
});

describe("formatDate", () => {
  it.each([[""], [null], [undefined], ["not a date"]])("%j reads Unknown", (text) => {
    expect(formatDate(text)).toBe("Unknown");
  });

  it("gives year, short month and day in the user's locale", () => {
    const text = "2025-03-05T10:20:30Z";
    const expected = new Date(text).toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" });
    expect(formatDate(text)).toBe(expected);
    expect(formatDate(text)).toMatch(/2025/);
  });
});
