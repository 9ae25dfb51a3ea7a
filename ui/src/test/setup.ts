import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { resetDrawTurns, setDrawClock, setFrameTime } from "../chat/render/drawTurns";

/**
 * Tests check what is drawn, not how busy the machine is: drawing is measured by a clock that stands still
 * and frames have unlimited time. A test of pacing sets a frame's time and moves the clock itself.
 */
function drawingByTestClock() {
  resetDrawTurns();
  setDrawClock(() => 0);
  setFrameTime(Infinity);
}

beforeEach(drawingByTestClock);

afterEach(() => {
  cleanup();
  drawingByTestClock();
  delete window.__kestrune;
});
