import { invokeCommand } from "../shared/bridge";
import type { ProcessStats, SystemMemory } from "./types";

/** Commands that read the machine's and this application's figures. */
export const systemApi = {
  getMemory: () => invokeCommand<SystemMemory>("get_system_memory"),
  getProcessStats: () => invokeCommand<ProcessStats>("get_process_stats"),
};
