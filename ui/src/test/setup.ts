import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { resetDrawTurns, setDrawClock, setFrameTime } from "../chat/render/drawTurns";

// findBy and waitFor wait as long as a busy machine (CI with two cores) may take to render a whole screen
// and load its page's module; a test that passes does not wait any longer for it.
configure({ asyncUtilTimeout: 15000 });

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
