import { useQuery } from "@tanstack/react-query";
import { pollIntervals, queryKeys } from "../shared/queryKeys";
import { llmMemoryApi } from "./llmMemoryApi";
import { systemApi } from "./systemApi";
import type { ProcessStats } from "./types";

/** The machine's memory; polled only when the caller gives an interval. */
export function useSystemMemory(refetchInterval: number | false = false) {
  return useQuery({ queryKey: queryKeys.sysinfo.memory, queryFn: systemApi.getMemory, refetchInterval });
}

/** The running llama-server's resident memory, every 3 s. */
export function useLlmMemory() {
  return useQuery({ queryKey: queryKeys.llm.memory, queryFn: llmMemoryApi.memory, refetchInterval: pollIntervals.llmMemory });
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
