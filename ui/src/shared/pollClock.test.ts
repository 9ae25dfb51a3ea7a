import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pollClock } from "./pollClock";

describe("pollClock", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("keeps each interval's length and fires the intervals due together in one task", async () => {
    const fired: string[] = [];
    const fast = pollClock.setInterval(() => fired.push(`2s@${Date.now()}`), 2000);
    const slow = pollClock.setInterval(() => fired.push(`3s@${Date.now()}`), 3000);
    const start = Date.now();
    await vi.advanceTimersByTimeAsync(20000);
    pollClock.clearInterval(fast);
    pollClock.clearInterval(slow);
    const times = (tag: string) => fired.filter((f) => f.startsWith(tag)).map((f) => Number(f.split("@")[1]) - start);
    const gaps = (list: number[]) => list.slice(1).map((t, i) => t - list[i]);
    expect(new Set(gaps(times("2s")))).toEqual(new Set([2000]));
    expect(new Set(gaps(times("3s")))).toEqual(new Set([3000]));
    // Every 6 s both fire, in one task: at the same moment.
    const together = times("2s").filter((t) => times("3s").includes(t));
    expect(together.length).toBeGreaterThanOrEqual(2);
    expect(gaps(together)).toEqual(gaps(together).map(() => 6000));
    // The first firing is at least half an interval away.
    expect(times("2s")[0]).toBeGreaterThanOrEqual(1000);
    expect(times("3s")[0]).toBeGreaterThanOrEqual(1500);
  });

  it("stops an interval once cleared and leaves the others running", async () => {
    const a = vi.fn();
    const b = vi.fn();
    const first = pollClock.setInterval(a, 1000);
    const second = pollClock.setInterval(b, 1000);
    await vi.advanceTimersByTimeAsync(3000);
    pollClock.clearInterval(first);
    const seen = a.mock.calls.length;
    await vi.advanceTimersByTimeAsync(3000);
    expect(a).toHaveBeenCalledTimes(seen);
    expect(b.mock.calls.length).toBeGreaterThan(seen);
    pollClock.clearInterval(second);
  });
});
