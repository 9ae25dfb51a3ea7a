import { autoServerConfig } from "../../server/autoServerConfig";
import type { ModelInfo, ServerConfig, ServerInstallStatus } from "../../server/types";
import type { SystemMemory } from "../../sysinfo/types";

export const wizardSteps = ["welcome", "usecase", "model", "install", "download", "start", "test", "mcp", "done"] as const;
export type WizardStep = (typeof wizardSteps)[number];

export type UseCaseId = "coding" | "creative" | "general" | "research";

export interface UseCase {
  id: UseCaseId;
  label: string;
  icon: string;
  description: string;
}

export const useCases: UseCase[] = [
  { id: "coding", label: "Coding & Development", icon: "</>", description: "Write code, debug, explain programming concepts" },
  { id: "creative", label: "Creative Writing", icon: "Aa", description: "Stories, poetry, brainstorming, content creation" },
  { id: "general", label: "General Assistant", icon: "?", description: "Answering questions, summarizing, daily tasks" },
  { id: "research", label: "Research & Analysis", icon: "#", description: "Data analysis, fact-checking, deep dives" },
];

export interface RecommendedModel {
  repoId: string;
  filename: string;
  name: string;
  size: string;
  description: string;
  minRamGB: number;
}

const qwen8b = { repoId: "unsloth/Qwen3-8B-GGUF", filename: "Qwen3-8B-Q4_K_M.gguf", name: "Qwen3 8B", size: "5.0 GB", minRamGB: 8 };
const qwen4b = { repoId: "unsloth/Qwen3-4B-GGUF", filename: "Qwen3-4B-Q4_K_M.gguf", name: "Qwen3 4B", size: "2.7 GB", minRamGB: 4 };
const qwen17b = { repoId: "unsloth/Qwen3-1.7B-GGUF", filename: "Qwen3-1.7B-Q4_K_M.gguf", name: "Qwen3 1.7B", size: "1.2 GB", minRamGB: 2 };
const llama8b = {
  repoId: "unsloth/Llama-3.1-8B-Instruct-GGUF",
  filename: "Llama-3.1-8B-Instruct-Q4_K_M.gguf",
  name: "Llama 3.1 8B",
  size: "4.9 GB",
  minRamGB: 8,
};

/** Three models per use case, the strongest first. */
export const recommendedModels: Record<UseCaseId, RecommendedModel[]> = {
  coding: [
    { ...qwen8b, description: "Excellent coder, fast responses" },
    { ...qwen4b, description: "Lightweight coder for smaller machines" },
    { ...qwen17b, description: "Minimal coder, very fast" },
  ],
  creative: [
    { ...llama8b, description: "Great for creative writing and storytelling" },
    { ...qwen4b, description: "Good balance of quality and speed" },
    { ...qwen17b, description: "Quick responses, basic quality" },
  ],
  general: [
    { ...qwen8b, description: "Best all-rounder for most tasks" },
    { ...qwen4b, description: "Solid general assistant" },
    { ...qwen17b, description: "Fast and lightweight" },
  ],
  research: [
    { ...qwen8b, description: "Strong reasoning and analysis" },
    { ...qwen4b, description: "Good for summarization and Q&A" },
    { ...qwen17b, description: "Basic research assistant" },
  ],
};

const GiB = 1024 ** 3;

/** The machine's RAM in whole GiB, rounded; 0 while unknown. */
export function ramGB(memory: SystemMemory | undefined): number {
  return memory ? Math.round(memory.total_ram / GiB) : 0;
}

/** The use case's models that fit `ram` GB; at least those needing 4 GB are always offered. */
export function offeredModels(useCase: UseCaseId | null, ram: number): RecommendedModel[] {
  if (!useCase) return [];
  return recommendedModels[useCase].filter((model) => model.minRamGB <= Math.max(ram, 4));
}

/**
 * Where "Next" on the model step leads: to the start when the server is installed and the file is
 * already there, to the download when only the server is, and to the install otherwise (also while the
 * install status is unknown).
 */
export function stepAfterModel(
  status: ServerInstallStatus | undefined,
  localModels: ModelInfo[] | undefined,
  filename: string,
): WizardStep {
  if (!status?.installed) return "install";
  return (localModels ?? []).some((model) => model.name === filename) ? "start" : "download";
}

/** Bytes of a size text such as "5.0 GB" (read as GiB); a text without a leading number counts as 4 GiB. */
export function sizeTextBytes(size: string): number {
  const match = /^\s*(\d+(?:\.\d+)?)/.exec(size);
  return (match ? Number(match[1]) : 4) * GiB;
}

/** The whole server configuration the wizard applies for a model of the given size text. */
export function wizardServerConfig(size: string, memory: SystemMemory): ServerConfig {
  return {
    port: 1244,
    n_parallel: null,
    ...autoServerConfig(sizeTextBytes(size), memory),
  };
}
