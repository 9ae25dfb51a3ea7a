import type { SystemMemory } from "../sysinfo/types";
import type { ServerConfig } from "./types";

const GiB = 1024 * 1024 * 1024;
const MiB = 1024 * 1024;
const MIN_CTX = 4096;
const MAX_CTX = 131072;
/** Bytes of KV cache one context token takes with q8_0 keys and values, rounded up. */
const BYTES_PER_TOKEN = 512;

export type AutoServerConfig = Pick<ServerConfig, "ctx_size" | "n_gpu_layers" | "flash_attention" | "cache_type_k" | "cache_type_v">;

/**
 * A server configuration that fits a model of `modelBytes` into the machine's
 * memory: the context grows with what is left after the model and a reserve,
 * in steps of 1024 tokens between 4096 and 131072. Port and slots are left as
 * they are.
 */
export function autoServerConfig(modelBytes: number, memory: SystemMemory): AutoServerConfig {
  const room = memory.gpu_memory > 0 ? memory.gpu_memory : memory.total_ram;
  const reserve = memory.unified_memory ? 3 * GiB : 512 * MiB;
  const free = Math.max(0, room - modelBytes - reserve);
  const tokens = Math.floor(free / BYTES_PER_TOKEN);
  const ctx = Math.floor(tokens / 1024) * 1024;
  return {
    ctx_size: Math.min(MAX_CTX, Math.max(MIN_CTX, ctx)),
    n_gpu_layers: 99,
    flash_attention: true,
    cache_type_k: "q8_0",
    cache_type_v: "q8_0",
  };
}
