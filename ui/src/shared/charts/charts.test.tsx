import { fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SampleHistory, useHistorySeries, useLazySeries, useSampledHistory } from "../history";
import { chartPoints, gradientId } from "./chartPoints";
import { Sparkline } from "./Sparkline";
import { StatCard } from "./StatCard";
import { TrendChart } from "./TrendChart";

describe("chartPoints", () => {
  it("spreads the values 2 pixels inside the box, the smallest at the bottom", () => {
    expect(chartPoints([10, 30, 20], 104, 54)).toEqual([
      { x: 2, y: 52 },
      { x: 52, y: 2 },
      { x: 102, y: 27 },
    ]);
  });

  it("draws equal values as a flat line along the bottom inset", () => {
    expect(chartPoints([5, 5, 5], 300, 80).map((p) => p.y)).toEqual([78, 78, 78]);
  });

  it("draws nothing for fewer than two values", () => {
    expect(chartPoints([], 300, 80)).toEqual([]);
    expect(chartPoints([7], 300, 80)).toEqual([]);
  });

  it("names one gradient per colour", () => {
    expect(gradientId("#10b981")).toBe("af-10b981");
    expect(gradientId("var(--theme-primary)")).toBe("af-varthemeprimary");
  });
});

describe("Sparkline and TrendChart", () => {
  it("collect data until two values exist", () => {
    render(<Sparkline data={[1]} />);
    expect(screen.getByText("Collecting data...")).toBeInTheDocument();
  });

  it("draw a stretched line over a gradient area in the given box", () => {
    const { container } = render(<TrendChart data={[0, 10]} height={100} color="#f59e0b" />);
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("viewBox")).toBe("0 0 300 100");
    expect(svg.getAttribute("preserveAspectRatio")).toBe("none");
    expect(container.querySelector("polyline")!.getAttribute("points")).toBe("2,98 298,2");
    expect(container.querySelector("polygon")!.getAttribute("points")).toBe("2,100 2,98 298,2 298,100");
    expect(container.querySelector("linearGradient")!.id).toBe("af-f59e0b");
  });
});

describe("SampleHistory", () => {
  const s = (ts: number) => ({ ts });

  it("keeps a sample only 1.5 s after the last kept one, counting the kept ones", () => {
    const history = new SampleHistory<{ ts: number }>(300);
    const kept = [0, 1499, 1500, 2000].map((ts) => history.add(s(ts)));
    expect(kept).toEqual([true, false, true, false]);
    expect(history.samples.map((x) => x.ts)).toEqual([0, 1500]);
    expect(history.version).toBe(2);
  });

  it.each([300, 600])("drops the oldest beyond %i samples, in the same list", (limit) => {
    const history = new SampleHistory<{ ts: number }>(limit);
    const list = history.samples;
    for (let i = 0; i <= limit; i += 1) history.add(s(i * 1500));
    expect(history.samples).toBe(list);
    expect(list).toHaveLength(limit);
    expect(list[0].ts).toBe(1500);
    expect(list[limit - 1].ts).toBe(limit * 1500);
  });
});

describe("history series", () => {
  type Sample = { ts: number; rss: number; speed: number };
  const sample = (ts: number, rss: number, speed = 0): Sample => ({ ts, rss, speed });
  const rss = (s: Sample) => s.rss;
  const speed = (s: Sample) => s.speed;

  it("hands out the same list while the field's numbers stay, and a new one when they change", () => {
    const history = new SampleHistory<Sample>(3);
    history.add(sample(0, 5));
    history.add(sample(1500, 5));
    const { result, rerender } = renderHook(({ h }) => ({ rss: useHistorySeries(h, rss), speed: useHistorySeries(h, speed) }), {
      initialProps: { h: history },
    });
    const first = result.current;
    expect(first.rss).toEqual([5, 5]);

    rerender({ h: history });
    expect(result.current.rss).toBe(first.rss);

    // A sample that adds to one field only.
    history.add(sample(3000, 7));
    rerender({ h: history });
    expect(result.current.rss).toEqual([5, 5, 7]);
    expect(result.current.speed).toEqual([0, 0, 0]);
    expect(result.current.speed).not.toBe(first.speed);

    // The oldest sample dropped and the new one equal to it: same numbers in a new order is a new list.
    history.add(sample(4500, 5));
    rerender({ h: history });
    expect(result.current.rss).toEqual([5, 7, 5]);
  });

  afterEach(() => vi.useRealTimers());

  it("samples the values as they change, 1.5 s apart, and redraws with each kept sample", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(0);
    let renders = 0;
    const { result, rerender } = renderHook(
      ({ rss }) => {
        renders += 1;
        return useHistorySeries(useSampledHistory({ rss }, 300, { redraw: true }), (s) => s.rss);
      },
      { initialProps: { rss: 5 } },
    );
    expect(result.current).toEqual([5]);
    vi.setSystemTime(1000);
    rerender({ rss: 6 }); // too soon after the last: not kept
    expect(result.current).toEqual([5]);
    vi.setSystemTime(1600);
    rerender({ rss: 7 });
    expect(result.current).toEqual([5, 7]);
    const drawn = renders;
    rerender({ rss: 7 }); // the same values: no sample, no redraw of its own
    expect(renders).toBe(drawn + 1);
    expect(result.current).toEqual([5, 7]);
  });

  it("lists a lazy series' numbers only when asked, with a new series for each kept sample", () => {
    const history = new SampleHistory<Sample>(300);
    history.add(sample(0, 5));
    let listed = 0;
    const counted = (s: Sample) => {
      listed += 1;
      return s.rss;
    };
    const { result, rerender } = renderHook(() => useLazySeries(history, counted));
    const first = result.current;
    rerender();
    expect(result.current).toBe(first);
    history.add(sample(1500, 6));
    rerender();
    expect(result.current).not.toBe(first);
    expect(result.current.length).toBe(2);
    expect(listed).toBe(0);
    expect(result.current.numbers()).toEqual([5, 6]);
  });
});

describe("StatCard", () => {
  it("draws its sparkline only from the pointer's arrival until the history face has faded out", () => {
    render(<StatCard label="System RAM" value="8 GB" history={{ length: 3, numbers: () => [1, 2, 3] }} />);
    const card = screen.getByTestId("stat-card");
    const face = screen.getByTestId("stat-history");
    expect(face).toHaveTextContent("10m ago");
    expect(screen.queryByTestId("area-chart")).toBeNull();

    fireEvent.mouseEnter(card);
    expect(screen.getByTestId("area-chart")).toBeInTheDocument();
    // A fade that ends while the pointer rests on the card keeps the chart.
    fireEvent.transitionEnd(face);
    expect(screen.getByTestId("area-chart")).toBeInTheDocument();

    fireEvent.mouseLeave(card);
    expect(screen.getByTestId("area-chart")).toBeInTheDocument();
    fireEvent.transitionEnd(face);
    expect(screen.queryByTestId("area-chart")).toBeNull();
  });
});
