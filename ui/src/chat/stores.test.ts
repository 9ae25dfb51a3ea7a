import { beforeEach, describe, expect, it, vi } from "vitest";

// Each case loads the stores afresh, so that what they read at start comes from the storage prepared here.
async function loadStores() {
  vi.resetModules();
  const sampling = await import("./samplingSettingsStore");
  const prePrompt = await import("./prePromptStore");
  return { sampling: sampling.samplingSettingsStore, prePrompt: prePrompt.prePromptStore };
}

beforeEach(() => window.localStorage.clear());

describe("samplingSettingsStore", () => {
  it("gives a fresh copy of the defaults to a model without an entry", async () => {
    const { sampling } = await loadStores();
    const first = sampling.getState().getSettings("a.gguf");
    expect(first).toEqual({ temperature: 0.7, top_p: 0.9, top_k: 40, max_tokens: 4096 });
    first.temperature = 2;
    expect(sampling.getState().getSettings("a.gguf").temperature).toBe(0.7);
  });

  it("gives a stored entry exactly as stored, without completing it from the defaults", async () => {
    window.localStorage.setItem("kestrune-model-settings", JSON.stringify({ "a.gguf": { temperature: 0.2 } }));
    const { sampling } = await loadStores();
    expect(sampling.getState().getSettings("a.gguf")).toEqual({ temperature: 0.2 });
  });

  it.each([["not json {"], ["[1,2]"], ["null"], ['"text"']])("reads %s as no settings", async (stored) => {
    window.localStorage.setItem("kestrune-model-settings", stored);
    const { sampling } = await loadStores();
    expect(sampling.getState().settings).toEqual({});
  });

  it("lays changes over the current settings, stores them, and resets one model only", async () => {
    const { sampling } = await loadStores();
    sampling.getState().updateSettings("a.gguf", { temperature: 1.2 });
    sampling.getState().updateSettings("a.gguf", { top_k: 7 });
    sampling.getState().updateSettings("b.gguf", { max_tokens: 256 });
    expect(sampling.getState().getSettings("a.gguf")).toEqual({ temperature: 1.2, top_p: 0.9, top_k: 7, max_tokens: 4096 });
    expect(JSON.parse(window.localStorage.getItem("kestrune-model-settings")!)).toEqual(sampling.getState().settings);

    sampling.getState().resetSettings("a.gguf");
    expect(sampling.getState().getSettings("a.gguf").top_k).toBe(40);
    expect(JSON.parse(window.localStorage.getItem("kestrune-model-settings")!)).toEqual({
      "b.gguf": { temperature: 0.7, top_p: 0.9, top_k: 40, max_tokens: 256 },
    });
  });
});

describe("prePromptStore", () => {
  it("reads plain text, empty when absent, and writes it back as plain text", async () => {
    let { prePrompt } = await loadStores();
    expect(prePrompt.getState().prePrompt).toBe("");
    prePrompt.getState().setPrePrompt('Answer in "English".');
    expect(window.localStorage.getItem("kestrune-pre-prompt")).toBe('Answer in "English".');
    ({ prePrompt } = await loadStores());
    expect(prePrompt.getState().prePrompt).toBe('Answer in "English".');
  });
});
