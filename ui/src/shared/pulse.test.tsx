import { render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { StatusDot } from "./components/StatusDot";
import { PULSE_OPACITIES, PULSE_STEP_MS } from "./pulse";

describe("pulsing status lights", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("step together through one cycle, and only while pulsing", () => {
    const { container, rerender } = render(
      <>
        <StatusDot tone="success" pulse />
        <StatusDot tone="warning" pulse />
        <StatusDot tone="danger" />
      </>,
    );
    const [a, b, still] = Array.from(container.querySelectorAll("span"));
    const seen: string[] = [];
    for (let i = 0; i < PULSE_OPACITIES.length; i++) {
      expect(b.style.opacity).toBe(a.style.opacity);
      seen.push(a.style.opacity);
      vi.advanceTimersByTime(PULSE_STEP_MS);
    }
    expect(seen).toEqual(PULSE_OPACITIES.map(String));
    expect(still.style.opacity).toBe("");

    // A light that stops pulsing is left fully drawn; with none left, no timer keeps running.
    rerender(
      <>
        <StatusDot tone="success" />
        <StatusDot tone="warning" />
        <StatusDot tone="danger" />
      </>,
    );
    expect(a.style.opacity).toBe("");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("stops its timer when the last pulsing light is removed", () => {
    const first = render(<StatusDot tone="success" pulse />);
    const second = render(<StatusDot tone="primary" pulse />);
    first.unmount();
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(PULSE_STEP_MS);
    expect(second.container.querySelector("span")!.style.opacity).toBe(String(PULSE_OPACITIES[1]));
    second.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
