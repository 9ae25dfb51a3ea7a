import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { resetDrawTurns } from "../chat/render/drawTurns";

afterEach(() => {
  cleanup();
  resetDrawTurns();
  delete window.__kestrune;
});
