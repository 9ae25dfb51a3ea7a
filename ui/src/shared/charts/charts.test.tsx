import { fireEvent, render, renderHook, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { appendSample, useHistorySeries } from "../history";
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

describe("appendSample", () => {
  const s = (ts: number) => ({ ts });

  it("keeps a sample only 1.5 s after the last kept one", () => {
    let history = appendSample([], s(0), 300);
    history = appendSample(history, s(1499), 300);
    history = appendSample(history, s(1500), 300);
    history = appendSample(history, s(2000), 300);
    expect(history.map((x) => x.ts)).toEqual([0, 1500]);
  });

  it.each([300, 600])("drops the oldest beyond %i samples", (limit) => {
    let history: { ts: number }[] = [];
    for (let i = 0; i <= limit; i += 1) history = appendSample(history, s(i * 1500), limit);
    expect(history).toHaveLength(limit);
    expect(history[0].ts).toBe(1500);
    expect(history[limit - 1].ts).toBe(limit * 1500);
  });
});

describe("useHistorySeries", () => {
  type Sample = { ts: number; rss: number; speed: number };
  const sample = (ts: number, rss: number, speed = 0): Sample => ({ ts, rss, speed });

  it("hands out the same list while the field's numbers stay, and a new one when they change", () => {
    let history = [sample(0, 5), sample(1500, 5)];
    const { result, rerender } = renderHook(({ h }) => ({ rss: useHistorySeries(h, (s) => s.rss), speed: useHistorySeries(h, (s) => s.speed) }), {
      initialProps: { h: history },
    });
    const first = result.current;
    expect(first.rss).toEqual([5, 5]);

    rerender({ h: history });
    expect(result.current.rss).toBe(first.rss);

    // A new history object whose rss field holds the same numbers, and one that adds a sample.
    history = [...history];
    rerender({ h: history });
    expect(result.current.rss).toBe(first.rss);
    history = [...history, sample(3000, 7)];
    rerender({ h: history });
    expect(result.current.rss).toEqual([5, 5, 7]);
    expect(result.current.speed).toEqual([0, 0, 0]);
    expect(result.current.speed).not.toBe(first.speed);

    // The oldest sample dropped and the new one equal to it: same numbers in a new order is a new list.
    history = [...history.slice(1), sample(4500, 5)];
    rerender({ h: history });
    expect(result.current.rss).toEqual([5, 7, 5]);
  });
});

describe("StatCard", () => {
  it("draws its sparkline only from the pointer's arrival until the history face has faded out", () => {
    render(<StatCard label="System RAM" value="8 GB" history={[1, 2, 3]} />);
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
