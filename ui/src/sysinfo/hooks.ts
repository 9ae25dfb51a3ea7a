import { useQuery } from "@tanstack/react-query";
import { pollIntervals, queryKeys } from "../shared/queryKeys";
import { llmMemoryApi } from "./llmMemoryApi";
import { systemApi } from "./systemApi";
import type { LlmMemory, ProcessStats } from "./types";

/** The machine's memory; polled only when the caller gives an interval. */
export function useSystemMemory(refetchInterval: number | false = false) {
  return useQuery({ queryKey: queryKeys.sysinfo.memory, queryFn: systemApi.getMemory, refetchInterval });
}

/**
 * The running llama-server's resident memory, every 3 s; with `select`, only what the caller reads of it, so
 * the memory's drift from poll to poll does not draw a caller that shows only whether the process runs;
 * not asked while `enabled` is false.
 */
export function useLlmMemory<T = LlmMemory>(select?: (memory: LlmMemory) => T, enabled = true) {
  return useQuery({ queryKey: queryKeys.llm.memory, queryFn: llmMemoryApi.memory, refetchInterval: pollIntervals.llmMemory, select, enabled });
}

/**
 * This application's processor share and memory, every 3 s, as `select` makes them of an answer. The selected
 * value is kept while it stays equal, so a poll that changes nothing shown draws nothing again.
 */
export function useProcessStats<T = ProcessStats>(select?: (stats: ProcessStats) => T) {
  return useQuery({
    queryKey: queryKeys.sysinfo.processStats,
    queryFn: systemApi.getProcessStats,
    refetchInterval: pollIntervals.processStats,
    select,
  });
}
