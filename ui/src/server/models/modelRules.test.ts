import { describe, expect, it } from "vitest";
import type { SystemMemory } from "../../sysinfo/types";
import type { RegistryModel } from "../types";
import { nextSearchOffset } from "./BrowseModelsTab";
import { estimateMemoryFit, estimateModelMemory, parseSizeString } from "./memoryFit";
import { baseModelOf, formatDateTime, formatRelativeUpdated, shownModels, supportsToolUse, toolUsePatterns } from "./modelText";

const GiB = 1024 ** 3;
const memory = (gpu: number, unified = false): SystemMemory => ({ total_ram: 16 * GiB, available_ram: 8 * GiB, gpu_memory: gpu, unified_memory: unified });

describe("parseSizeString", () => {
  it.each([
    ["4.4 GB", 4.4 * GiB],
    ["  512 b ", 512],
    ["1.5KB", 1536],
    ["2 mb", 2 * 1024 ** 2],
    ["1 TB", 1024 ** 4],
    ["0.0 B", 0],
    ["1.2.3 GB", 0],
    ["GB", 0],
    ["-1 GB", 0],
    ["4.4 GiB", 0],
    ["4.4 GB extra", 0],
    ["", 0],
  ])("%j is %s bytes", (text, bytes) => {
    expect(parseSizeString(text)).toBe(bytes);
  });

  it("adds 500 MiB for a model that loads, nothing for an unreadable size", () => {
    expect(estimateModelMemory("1 GB")).toBe(GiB + 500 * 1024 ** 2);
    expect(estimateModelMemory("n/a")).toBe(0);
  });
});

describe("estimateMemoryFit", () => {
  it.each([
    ["4.4 GB", memory(8 * GiB), { fit: "tight", label: "~4.9 GB — tight" }],
    ["3.0 GB", memory(8 * GiB), { fit: "good", label: "~3.5 GB" }],
    ["7.5 GB", memory(8 * GiB), { fit: "insufficient", label: "~8.0 GB — may not fit" }],
    ["4.4 GB", memory(0), { fit: "unknown", label: "Unknown" }],
    ["4.4 GB", undefined, { fit: "unknown", label: "Unknown" }],
    ["0 B", memory(8 * GiB), { fit: "unknown", label: "" }],
  ])("%s with %o fits as %o", (size, mem, fit) => {
    expect(estimateMemoryFit(size, mem)).toEqual(fit);
  });
});

describe("supportsToolUse", () => {
  // One real repository name per pattern, in the order of the patterns.
  const matching = [
    "bartowski/Meta-Llama-3.1-8B-Instruct-GGUF",
    "unsloth/Llama-4-Scout-17B-16E-Instruct-GGUF",
    "Qwen/Qwen2.5-7B-Instruct-GGUF",
    "Qwen/Qwen3-8B-GGUF",
    "Qwen/QwQ-32B-GGUF",
    "TheBloke/Mistral-7B-Instruct-v0.2-GGUF",
    "TheBloke/Mixtral-8x7B-Instruct-v0.1-GGUF",
    "bartowski/c4ai-command-r-v01-GGUF",
    "NousResearch/Hermes-3-Llama-3.1-8B-GGUF",
    "MaziyarPanahi/firefunction-v2-GGUF",
    "bartowski/Llama-3.1-Nemotron-70B-Instruct-HF-GGUF",
    "ibm-granite/granite-3.1-8b-instruct-GGUF",
    "bartowski/DeepSeek-V2.5-GGUF",
    "unsloth/DeepSeek-R1-Distill-Llama-8B-GGUF",
    "meetkai/functionary-small-v3.2-GGUF",
    "TheBloke/gorilla-openfunctions-v2-GGUF",
    "TheBloke/NexusRaven-V2-13B-GGUF",
    "microsoft/Phi-3-mini-4k-instruct-gguf",
    "google/gemma-2-2b-it-GGUF",
  ];

  it("has 19 patterns, each matched by a real repository", () => {
    expect(toolUsePatterns).toHaveLength(19);
    matching.forEach((repo, index) => expect(toolUsePatterns[index].test(repo), repo).toBe(true));
  });

  it.each(matching)("%s supports tool use", (repo) => {
    expect(supportsToolUse({ name: "", repo_id: repo })).toBe(true);
  });

  it.each([
    "TheBloke/Llama-2-7B-Chat-GGUF",
    "TheBloke/Meta-Llama-3-8B-Instruct-GGUF",
    "Qwen/Qwen2-7B-Instruct-GGUF",
    "TheBloke/phi-2-GGUF",
    "google/gemma-7b-it-GGUF",
    "TheBloke/deepseek-coder-6.7B-instruct-GGUF",
    "afrideva/TinyStories-33M-GGUF",
    "TheBloke/Llama-3--1-GGUF",
  ])("%s does not", (repo) => {
    expect(supportsToolUse({ name: "", repo_id: repo })).toBe(false);
  });

  it("reads the display name as well as the repository id", () => {
    expect(supportsToolUse({ name: "Qwen 2.5 7B", repo_id: "someone/my-finetune" })).toBe(true);
  });
});

describe("date texts", () => {
  const now = Date.parse("2025-06-15T12:00:00Z");
  const daysBack = (days: number) => new Date(now - days * 86_400_000).toISOString();

  it.each([
    [daysBack(0), "updated today"],
    [daysBack(0.99), "updated today"],
    [daysBack(1), "updated 1 day ago"],
    [daysBack(29), "updated 29 days ago"],
    [daysBack(30), "updated 1 month ago"],
    [daysBack(45), "updated 1 month ago"],
    [daysBack(60), "updated 2 months ago"],
    [daysBack(359), "updated 11 months ago"],
    [daysBack(400), "updated 1y ago"],
    [daysBack(800), "updated 2y ago"],
    ["", ""],
    ["not a date", ""],
  ])("%s reads %j", (text, expected) => {
    expect(formatRelativeUpdated(text, now)).toBe(expected);
  });

  it("writes a date and time, or Unknown", () => {
    expect(formatDateTime("")).toBe("Unknown");
    expect(formatDateTime("garbage")).toBe("Unknown");
    const text = formatDateTime("2025-03-05T14:07:00Z");
    expect(text).toMatch(/2025/);
    expect(text).toMatch(/Mar/);
  });
});

describe("the shown list", () => {
  const model = (name: string, downloads: number, updated: string, repo = `o/${name}`): RegistryModel => ({
    name,
    repo_id: repo,
    description: "",
    downloads,
    likes: 0,
    tags: [],
    updated,
    variants: [],
  });
  const loaded = [
    model("zeta", 5, "2024-01-01T00:00:00Z"),
    model("Élan", 50, ""),
    model("alpha", 50, "2025-02-01T00:00:00Z"),
    model("Qwen2.5 7B", 7, "2024-06-01T00:00:00Z"),
    model("beta", 500, "2023-01-01T00:00:00Z"),
  ];
  const names = (list: RegistryModel[]) => list.map((m) => m.name);

  it.each([
    ["popular", ["beta", "Élan", "alpha", "Qwen2.5 7B", "zeta"]],
    ["updated", ["alpha", "Qwen2.5 7B", "zeta", "beta", "Élan"]],
    ["name", ["alpha", "beta", "Élan", "Qwen2.5 7B", "zeta"]],
  ] as const)("sorted by %s", (sort, expected) => {
    expect(names(shownModels(loaded, sort, false))).toEqual(expected);
  });

  it("filters to tool use before sorting and leaves the loaded list as it was", () => {
    const before = names(loaded);
    expect(names(shownModels(loaded, "popular", true))).toEqual(["Qwen2.5 7B"]);
    expect(names(loaded)).toEqual(before);
  });

  it("pages on only after a full page, from the count loaded so far", () => {
    const page = (n: number) => Array.from({ length: n }, (_, i) => model(`m${i}`, 0, ""));
    expect(nextSearchOffset(page(30), [page(30)])).toBe(30);
    expect(nextSearchOffset(page(30), [page(30), page(30)])).toBe(60);
    expect(nextSearchOffset(page(29), [page(30), page(29)])).toBeUndefined();
    expect(nextSearchOffset([], [[]])).toBeUndefined();
  });

  it.each([
    [["gguf", "base_model:quantized:org/m", "base_model:meta-llama/Llama-3.2-3B"], "Llama-3.2-3B"],
    [["base_model:finetune:org/m"], "m"],
    [["base_model:plain"], "plain"],
    [["gguf", "license:mit"], ""],
  ])("the base model of %j is %j", (tags, base) => {
    expect(baseModelOf(tags)).toBe(base);
  });
});
