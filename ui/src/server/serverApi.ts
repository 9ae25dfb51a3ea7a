import { invokeCommand } from "../shared/bridge";

/** Launch settings of the local llama-server, as the core sends them. */
export interface ServerConfig {
  port: number;
  n_gpu_layers: number;
  ctx_size: number;
  flash_attention: boolean;
  n_parallel: number | null;
  cache_type_k: string;
  cache_type_v: string;
}

/** Commands of the local server area. */
export const serverApi = {
  getConfig: () => invokeCommand<ServerConfig>("server_get_config"),
};
