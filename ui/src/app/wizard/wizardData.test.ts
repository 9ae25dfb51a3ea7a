import { describe, expect, it } from "vitest";
import type { ModelInfo, ServerInstallStatus } from "../../server/types";
import { offeredModels, ramGB, sizeTextBytes, stepAfterModel, wizardServerConfig } from "./wizardData";

const GiB = 1024 ** 3;

describe("offeredModels", () => {
  it.each([
    ["memory unknown (G = 0) offers what needs up to 4 GB", 0, ["Qwen3 4B", "Qwen3 1.7B"]],
    ["6 GB leaves out the 8B model", 6, ["Qwen3 4B", "Qwen3 1.7B"]],
    ["8 GB offers all three", 8, ["Qwen3 8B", "Qwen3 4B", "Qwen3 1.7B"]],
    ["16 GB offers all three, the 8B first", 16, ["Qwen3 8B", "Qwen3 4B", "Qwen3 1.7B"]],
  ])("%s", (_what, ram, names) => {
    expect(offeredModels("coding", ram).map((m) => m.name)).toEqual(names);
  });

  it("offers the creative models in their own order and nothing without a use case", () => {
    expect(offeredModels("creative", 16).map((m) => m.filename)).toEqual([
      "Llama-3.1-8B-Instruct-Q4_K_M.gguf",
      "Qwen3-4B-Q4_K_M.gguf",
      "Qwen3-1.7B-Q4_K_M.gguf",
    ]);
    expect(offeredModels(null, 16)).toEqual([]);
  });

  it("rounds the RAM to whole GiB", () => {
    expect(ramGB(undefined)).toBe(0);
    expect(ramGB({ total_ram: 15.6 * GiB, available_ram: 0, gpu_memory: 0, unified_memory: false })).toBe(16);
  });
});

describe("stepAfterModel", () => {
  const installed: ServerInstallStatus = { installed: true, local_path: "/h/.kestrune/llama-server", running: false };
  const model = (name: string) => ({ name }) as ModelInfo;
  it.each([
    ["installed with the file there", installed, [model("Qwen3-4B-Q4_K_M.gguf")], "start"],
    ["installed, only another file there", installed, [model("Qwen3-8B-Q4_K_M.gguf")], "download"],
    ["installed, model list unknown", installed, undefined, "download"],
    ["not installed, file there", { ...installed, installed: false, local_path: null }, [model("Qwen3-4B-Q4_K_M.gguf")], "install"],
    ["install status not arrived", undefined, [model("Qwen3-4B-Q4_K_M.gguf")], "install"],
  ])("%s", (_what, status, models, next) => {
    expect(stepAfterModel(status, models, "Qwen3-4B-Q4_K_M.gguf")).toBe(next);
  });
});

describe("wizardServerConfig", () => {
  const machine = { total_ram: 16 * GiB, available_ram: 8 * GiB, gpu_memory: 0, unified_memory: false };

  it.each([
    ["5.0 GB", 5 * GiB],
    ["1.2 GB", 1.2 * GiB],
    [" 2.7 GB", 2.7 * GiB],
    ["about 3 GB", 4 * GiB],
    ["", 4 * GiB],
  ])("reads %j as the model's size", (text, bytes) => {
    expect(sizeTextBytes(text)).toBe(bytes);
  });

  it("writes a whole configuration, resetting the port and the slots", () => {
    // 16 GiB - 5 GiB - 512 MiB leaves 10.5 GiB: 22016 x 1024 tokens, above the ceiling.
    expect(wizardServerConfig("5.0 GB", machine)).toEqual({
      port: 1244,
      n_gpu_layers: 99,
      ctx_size: 131072,
      flash_attention: true,
      n_parallel: null,
      cache_type_k: "q8_0",
      cache_type_v: "q8_0",
    });
  });

  it("sizes the context from the size text, not a file", () => {
    // 32 MiB left after the 5 GiB model and the 512 MiB reserve: 65536 tokens.
    const tight = { ...machine, total_ram: 5 * GiB + 512 * 1024 ** 2 + 32 * 1024 ** 2 };
    expect(wizardServerConfig("5.0 GB", tight).ctx_size).toBe(65536);
    // No number counts as 4 GiB, which fills this machine: the floor.
    expect(wizardServerConfig("no number", { ...machine, total_ram: 4 * GiB }).ctx_size).toBe(4096);
    expect(wizardServerConfig("no number", { ...machine, total_ram: 4 * GiB + 544 * 1024 ** 2 }).ctx_size).toBe(65536);
  });
});
