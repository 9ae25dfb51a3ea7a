/** Records of the local server area, as the core sends them. */

/** Launch settings of the local llama-server. */
export interface ServerConfig {
  port: number;
  n_gpu_layers: number;
  ctx_size: number;
  flash_attention: boolean;
  n_parallel: number | null;
  cache_type_k: string;
  cache_type_v: string;
}

export interface HealthStatus {
  connected: boolean;
  loading: boolean;
  version: string | null;
  error: string | null;
}

export interface ServerMetrics {
  prompt_tokens_total: number;
  generation_tokens_total: number;
  /** Requests served; null where the server counts none (llama-server counts decode steps, not requests). */
  requests_total: number | null;
  prompt_seconds_total: number;
  generation_seconds_total: number;
}

export interface ModelDetails {
  parent_model: string;
  format: string;
  family: string;
  families: string[] | null;
  parameter_size: string;
  quantization_level: string;
}

/** One model file of the models folder. */
export interface ModelInfo {
  name: string;
  model: string;
  modified_at: string;
  size: number;
  digest: string;
  details: ModelDetails | null;
}

export interface OpenAITestResult {
  success: boolean;
  status_code: number | null;
  response: string | null;
  error: string | null;
  latency_ms: number;
}

export interface ServerInstallStatus {
  installed: boolean;
  local_path: string | null;
  running: boolean;
}

/** Payload of the `install-progress` event. */
export interface InstallProgress {
  status: string;
  percent: number;
}

/** Payload of the `pull-progress` event. */
export interface PullProgress {
  status: string;
  digest: string;
  /** The announced length in bytes; 0 when none was announced. */
  total: number;
  /** Bytes written so far. */
  completed: number;
}

/** One model repository found on the Hugging Face hub. */
export interface RegistryModel {
  name: string;
  repo_id: string;
  description: string;
  downloads: number;
  likes: number;
  tags: string[];
  /** RFC 3339 text of the last change, or empty text. */
  updated: string;
  variants: ModelVariant[];
}

/** One GGUF file of a hub repository. */
export interface ModelVariant {
  filename: string;
  size: number;
  quantization: string;
}
