import { invokeCommand } from "../shared/bridge";
import type { LlmMemory } from "./types";

/** The memory held by the running llama-server. */
export const llmMemoryApi = {
  memory: () => invokeCommand<LlmMemory>("get_llm_memory"),
};
