import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { ModelDetails } from "../types";
import { ModelDetailsPanel } from "./MyModelsTab";

const gguf: ModelDetails = { parent_model: "", format: "gguf", family: "qwen3", families: null, parameter_size: "8B", quantization_level: "Q4_K_M" };

describe("ModelDetailsPanel", () => {
  it.each([
    ["the core's format as it is", gguf, "gguf"],
    ["GGUF without details", null, "GGUF"],
  ])("shows %s", (_what, details, shown) => {
    render(<ModelDetailsPanel model={{ name: "m.gguf", model: "m.gguf", modified_at: "", size: 1, digest: "", details }} onClose={() => {}} />);
    expect(screen.getByText("Format").nextSibling).toHaveTextContent(new RegExp(`^${shown}$`));
  });
});
