/** The machine's memory; all figures in bytes. */
export interface SystemMemory {
  total_ram: number;
  available_ram: number;
  /** Summed memory of the NVIDIA GPUs; 0 when none could be read. */
  gpu_memory: number;
  unified_memory: boolean;
}

/** Resident memory of the running llama-server. */
export interface LlmMemory {
  rss_bytes: number;
  running: boolean;
}

/** This application's own processor share and resident memory. */
export interface ProcessStats {
  cpu_percent: number;
  memory_bytes: number;
}

/** One coding command-line tool and where the search path finds it. */
export interface CliToolStatus {
  name: string;
  installed: boolean;
  path: string | null;
}

export interface AiderSetupRequest {
  endpoint: string;
  model: string;
}

export type ContinueSetupRequest = AiderSetupRequest;

export interface OpenCodeSetupRequest {
  endpoint: string;
  model: string;
  /** "global" writes ~/.config/opencode/opencode.json, "project" the file in `project_path`. */
  scope: string;
  project_path?: string | null;
}

/** What a configuration writer did: the file written and, when it replaced a file, where that was kept. */
export interface CliSetupResult {
  path: string;
  backup_path: string | null;
}
