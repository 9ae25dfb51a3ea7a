import { describe, expect, it } from "vitest";
import type { SystemMemory } from "../sysinfo/types";
import { autoServerConfig } from "./autoServerConfig";
import { modelDisplayName } from "./modelDisplayName";

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;
const machine = (total_ram: number, gpu_memory = 0, unified_memory = false): SystemMemory => ({
  total_ram,
  available_ram: total_ram / 2,
  gpu_memory,
  unified_memory,
});

describe("autoServerConfig", () => {
  it.each([
    ["plenty of memory reaches the ceiling", 4.9e9, machine(16 * GiB), 131072],
    ["a model as large as the memory keeps the floor", 16 * GiB, machine(16 * GiB), 4096],
    ["a model larger than the memory keeps the floor", 20 * GiB, machine(16 * GiB), 4096],
    ["544 MiB to spare leaves 32 MiB of cache", 4 * GiB, machine(4 * GiB + 544 * MiB), 65536],
    ["whole steps of 1024 tokens", 4 * GiB, machine(4 * GiB + 544 * MiB + 600 * 1024), 66560],
    ["unified memory keeps 3 GiB back", 4 * GiB, machine(7 * GiB + 32 * MiB, 0, true), 65536],
    ["GPU memory counts instead of the RAM", 4 * GiB, machine(64 * GiB, 4 * GiB + 544 * MiB), 65536],
  ])("%s", (_what, modelBytes, memory, ctx) => {
    expect(autoServerConfig(modelBytes, memory)).toEqual({
      ctx_size: ctx,
      n_gpu_layers: 99,
      flash_attention: true,
      cache_type_k: "q8_0",
      cache_type_v: "q8_0",
    });
  });
});

describe("modelDisplayName", () => {
  it.each([
    ["Qwen3-8B-Q4_K_M.gguf", "Qwen3-8B-Q4_K_M"],
    ["Llama-3.1-8B.GGUF", "Llama-3.1-8B"],
    ["notes.gguf.bak", "notes.gguf.bak"],
    ["hf.co/unsloth/Qwen3-8B-GGUF:Q4_K_M", "Q4_K_M"],
    ["hf.co/unsloth/Qwen3-8B-GGUF", "Qwen3-8B-GGUF"],
    ["hf.co/owner/repo:tag.gguf", "tag"],
    ["hf.co/", "hf.co/"],
    ["unsloth/model:tag", "unsloth/model:tag"],
  ])("%s shows as %s", (name, shown) => {
    expect(modelDisplayName(name)).toBe(shown);
  });
});
