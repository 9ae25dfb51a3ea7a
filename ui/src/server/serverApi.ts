import { invokeCommand } from "../shared/bridge";
import type { HealthStatus, ModelInfo, OpenAITestResult, ServerConfig, ServerMetrics } from "./types";

export type { ServerConfig } from "./types";

/** Commands that watch and drive the local server and its model files. */
export const serverApi = {
  health: () => invokeCommand<HealthStatus>("server_health"),
  listModels: () => invokeCommand<ModelInfo[]>("list_local_models"),
  deleteModel: (name: string) => invokeCommand<null>("delete_local_model", { name }),
  downloadModel: (repoId: string, filename: string) => invokeCommand<null>("download_model", { repoId, filename }),
  loadModel: (name: string) => invokeCommand<null>("server_load_model", { name }),
  unloadModel: () => invokeCommand<null>("server_unload_model"),
  loadedModel: () => invokeCommand<string | null>("server_loaded_model"),
  getEndpoint: () => invokeCommand<string>("server_get_endpoint"),
  testChat: (model: string) => invokeCommand<OpenAITestResult>("test_openai_chat", { model }),
  testModels: () => invokeCommand<OpenAITestResult>("test_openai_models"),
  metrics: () => invokeCommand<ServerMetrics>("server_metrics"),
  getConfig: () => invokeCommand<ServerConfig>("server_get_config"),
  setConfig: (config: ServerConfig) => invokeCommand<null>("server_set_config", { config }),
  getLogs: () => invokeCommand<string[]>("server_get_logs"),
  complete: (messages: unknown[], temperature?: number, maxTokens?: number) =>
    invokeCommand<string>("server_complete", {
      messages,
      temperature: temperature ?? null,
      maxTokens: maxTokens ?? null,
    }),
};
