import { describe, expect, it } from "vitest";
import { type Layer, layerZ } from "./layers";

describe("layers", () => {
  it.each<[Layer, Layer]>([
    ["dialog", "screen"], // a question asked from the setup wizard
    ["dialog", "toast"],
    ["screen", "toast"],
    ["toast", "panel"], // the download card beside the unfolded conversation list
    ["menu", "dialog"], // a context menu opened inside a dialog
  ])("%s is drawn above %s", (upper, lower) => {
    expect(layerZ(upper)).toBeGreaterThan(layerZ(lower));
  });
});
