import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { frameBatch } from "./frameBatch";

describe("frameBatch", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
  });
  afterEach(() => vi.useRealTimers());

  it("hands items on together at the next frame, then holds them until the interval has passed", () => {
    const seen: number[][] = [];
    const batch = frameBatch<number>((items) => seen.push(items), 100);
    batch.push(1);
    batch.push(2);
    vi.advanceTimersByTime(20);
    expect(seen).toEqual([[1, 2]]);

    batch.push(3);
    vi.advanceTimersByTime(50);
    batch.push(4);
    expect(seen).toEqual([[1, 2]]);
    vi.advanceTimersByTime(80);
    expect(seen).toEqual([[1, 2], [3, 4]]);

    // The end of a stream is drawn at once; what a cancel drops never comes.
    batch.push(5);
    batch.flush();
    expect(seen).toEqual([[1, 2], [3, 4], [5]]);
    batch.push(6);
    batch.cancel();
    vi.advanceTimersByTime(500);
    expect(seen).toHaveLength(3);
  });

  it("without an interval, hands on at every frame", () => {
    const seen: string[][] = [];
    const batch = frameBatch<string>((items) => seen.push(items));
    batch.push("a");
    vi.advanceTimersByTime(20);
    batch.push("b");
    vi.advanceTimersByTime(20);
    expect(seen).toEqual([["a"], ["b"]]);
  });
});
