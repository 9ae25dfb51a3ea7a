import { describe, expect, it } from "vitest";
import { cliPreview, cliTabs, NO_MODEL, setupButtonLabel, shellWord, yamlScalar } from "./cliConfigs";

const E = "http://localhost:1244";
const M = "Qwen3-8B-Q4_K_M";

describe("CLI configuration previews", () => {
  it.each([
    [
      "opencode",
      `{
  "$schema": "https://opencode.ai/config.json",
  "provider": {
    "kestrune": {
      "npm": "@ai-sdk/openai-compatible",
      "name": "Kestrune",
      "options": {
        "baseURL": "http://localhost:1244/v1"
      },
      "models": {
        "Qwen3-8B-Q4_K_M": {
          "name": "Qwen3-8B-Q4_K_M"
        }
      }
    }
  },
  "model": "kestrune/Qwen3-8B-Q4_K_M"
}`,
    ],
    ["aider", "openai-api-base: http://localhost:1244/v1\nopenai-api-key: rizavudo\nmodel: openai/Qwen3-8B-Q4_K_M"],
    [
      "cursor",
      `{
  "models": [
    {
      "title": "Qwen3-8B-Q4_K_M",
      "provider": "openai",
      "model": "Qwen3-8B-Q4_K_M",
      "apiBase": "http://localhost:1244/v1",
      "apiKey": "rizavudo"
    }
  ]
}`,
    ],
    [
      "continue",
      "name: Kestrune\nversion: 0.0.1\nschema: v1\n\nmodels:\n  - name: Qwen3-8B-Q4_K_M\n    provider: openai-compatible\n    model: Qwen3-8B-Q4_K_M\n    apiBase: http://localhost:1244",
    ],
    ["env", "export OPENAI_API_BASE=http://localhost:1244/v1\nexport OPENAI_API_KEY=rizavudo\nexport OPENAI_MODEL=Qwen3-8B-Q4_K_M"],
  ] as const)("%s", (tab, text) => {
    expect(cliPreview(tab, E, M)).toBe(text);
  });

  it("shows the placeholder model as it is and quotes what a file or shell would misread", () => {
    expect(cliPreview("env", E, NO_MODEL)).toContain("export OPENAI_MODEL=<model-name>");
    expect(cliPreview("aider", E, NO_MODEL)).toContain("model: openai/<model-name>");
    expect(cliPreview("env", E, "it's $(x)")).toContain(`export OPENAI_MODEL='it'\\''s $(x)'`);
    expect(cliPreview("continue", E, "a: b")).toContain('  - name: "a: b"\n');
    expect(cliPreview("aider", E, "x #1")).toContain('model: "openai/x #1"');
  });

  it.each([
    ["plain", "plain"],
    ["a: b", '"a: b"'],
    ["a #b", '"a #b"'],
    ["end:", '"end:"'],
    ["&anchor", '"&anchor"'],
    [" pad", '" pad"'],
    ["", '""'],
    ["yes", '"yes"'],
    ["42", '"42"'],
    ['"q" \\', '"\\"q\\" \\\\"'],
    ["tab\there", '"tab\\there"'],
    ["7b-chat", "7b-chat"],
  ])("YAML scalar of %j", (value, yaml) => {
    expect(yamlScalar(value)).toBe(yaml);
  });

  it("leaves ordinary shell words alone", () => {
    expect(shellWord("http://localhost:1244/v1")).toBe("http://localhost:1244/v1");
    expect(shellWord("a b")).toBe("'a b'");
  });
});

describe("setup button labels", () => {
  const [opencode, aider, , continueTab] = cliTabs;
  it.each([
    [opencode, true, false, "Configure opencode with Qwen3-8B-Q4_K_M"],
    [opencode, false, false, "Setup opencode config"],
    [aider, true, false, "Configure aider with Qwen3-8B-Q4_K_M"],
    [continueTab, false, false, "Setup Continue config"],
    [continueTab, true, false, "Configure Continue with Qwen3-8B-Q4_K_M"],
    [aider, true, true, "Setting up..."],
  ])("%#", (tab, installed, busy, label) => {
    expect(setupButtonLabel(tab, installed, M, busy)).toBe(label);
  });

  it("has the five tabs in order, three of them with a setup", () => {
    expect(cliTabs.map((t) => t.label)).toEqual(["opencode", "aider", "Cursor", "Continue", "Environment"]);
    expect(cliTabs.filter((t) => t.setup).map((t) => t.setup)).toEqual(["opencode", "aider", "continue"]);
  });
});
