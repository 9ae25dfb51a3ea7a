import { invokeCommand } from "../shared/bridge";
import type { ServerInstallStatus } from "./types";

/** Commands that install llama-server and start, stop or load it directly. */
export const installerApi = {
  status: () => invokeCommand<ServerInstallStatus>("server_install_status"),
  install: () => invokeCommand<string>("server_install"),
  startLocal: (modelName?: string) => invokeCommand<null>("server_start", { modelName: modelName ?? null }),
  stop: () => invokeCommand<null>("server_stop"),
  restart: (modelName?: string) => invokeCommand<null>("server_restart", { modelName: modelName ?? null }),
  loadModel: (name: string) => invokeCommand<null>("server_load_model", { name }),
  unloadModel: () => invokeCommand<null>("server_unload_model"),
  loadedModel: () => invokeCommand<string | null>("server_loaded_model"),
  getModelsDir: () => invokeCommand<string>("get_models_dir"),
};
