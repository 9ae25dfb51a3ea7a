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
