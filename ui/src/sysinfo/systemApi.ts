import { invokeCommand } from "../shared/bridge";
import type {
  AiderSetupRequest,
  CliSetupResult,
  CliToolStatus,
  ContinueSetupRequest,
  OpenCodeSetupRequest,
  ProcessStats,
  SystemMemory,
} from "./types";

/** Commands that read the machine's and this application's figures and set up coding tools. */
export const systemApi = {
  getMemory: () => invokeCommand<SystemMemory>("get_system_memory"),
  getProcessStats: () => invokeCommand<ProcessStats>("get_process_stats"),
  detectCliTools: () => invokeCommand<CliToolStatus[]>("detect_cli_tools"),
  setupOpencode: (request: OpenCodeSetupRequest) => invokeCommand<CliSetupResult>("setup_opencode", { request }),
  setupAider: (request: AiderSetupRequest) => invokeCommand<CliSetupResult>("setup_aider", { request }),
  setupContinue: (request: ContinueSetupRequest) => invokeCommand<CliSetupResult>("setup_continue", { request }),
};
