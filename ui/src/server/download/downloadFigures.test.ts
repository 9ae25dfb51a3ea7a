import { describe, expect, it } from "vitest";
import { addSpeedSample, cutStatus, formatEta, formatSpeed, percentOf, pullModelName, type SpeedSample } from "./downloadFigures";

const MiB = 1024 * 1024;

describe("download figures", () => {
  it.each([
    [0, "—"],
    [-1, "—"],
    [512, "512.0 B/s"],
    [100 * MiB, "100.0 MB/s"],
    [1.5 * 1024 * MiB, "1.5 GB/s"],
  ])("formatSpeed(%s) reads %s", (speed, text) => {
    expect(formatSpeed(speed)).toBe(text);
  });

  it.each([
    [0, "—"],
    [-3, "—"],
    [Number.POSITIVE_INFINITY, "—"],
    [Number.NaN, "—"],
    [0.2, "1s"],
    [59, "59s"],
    [59.5, "60s"],
    [60, "1m 0s"],
    [187.3, "3m 8s"],
    [3599, "59m 59s"],
    [3600, "1h 0m"],
    [8130, "2h 16m"],
  ])("formatEta(%s) reads %s", (seconds, text) => {
    expect(formatEta(seconds)).toBe(text);
  });

  it.each([
    ["Qwen2.5-7B-Instruct-Q4_K_M.gguf", "Qwen2.5-7B-Instruct-Q4_K_M"],
    ["Model-Q8_0.GGUF", "Model-Q8_0"],
    ["mixed.GgUf", "mixed"],
    ["weights.gguf.part", "weights.gguf.part"],
    ["noext", "noext"],
  ])("the download of %s goes by %s", (filename, name) => {
    expect(pullModelName(filename)).toBe(name);
  });

  it("measures three events 100 ms apart of 10, 20 and 30 MiB as 100 MiB/s", () => {
    const samples: SpeedSample[] = [];
    expect(addSpeedSample(samples, { at: 1000, completed: 10 * MiB })).toBe(0);
    expect(addSpeedSample(samples, { at: 1100, completed: 20 * MiB })).toBe(100 * MiB);
    const speed = addSpeedSample(samples, { at: 1200, completed: 30 * MiB });
    expect(formatSpeed(speed)).toBe("100.0 MB/s");
    expect(formatEta((100 * MiB - 30 * MiB) / speed)).toBe("1s");
  });

  it("measures over the last 20 samples only, and not over no time", () => {
    const samples: SpeedSample[] = [];
    // A slow start, then a steady 1000 bytes per 100 ms.
    addSpeedSample(samples, { at: 0, completed: 1 });
    let speed = 0;
    for (let i = 1; i <= 20; i += 1) speed = addSpeedSample(samples, { at: 10_000 + i * 100, completed: 1000 * i });
    expect(samples).toHaveLength(20);
    expect(samples[0]).toEqual({ at: 10_100, completed: 1000 });
    expect(speed).toBeCloseTo(10_000);

    expect(addSpeedSample([{ at: 5, completed: 1 }], { at: 5, completed: 2 })).toBe(0);
  });

  it.each([
    [1, 3, 33.3],
    [2, 3, 66.7],
    [0, 10, 0],
    [10, 10, 100],
  ])("%s of %s is %s percent", (completed, total, percent) => {
    expect(percentOf(completed, total)).toBe(percent);
  });

  it("cuts a status beyond 35 characters", () => {
    const long = `downloading ${"a".repeat(40)}`;
    expect(cutStatus(long)).toBe(`${long.slice(0, 35)}...`);
    expect(cutStatus(long.slice(0, 35))).toBe(long.slice(0, 35));
    expect(cutStatus("Starting download...")).toBe("Starting download...");
  });
});
