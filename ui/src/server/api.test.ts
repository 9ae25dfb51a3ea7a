import { describe, expect, it } from "vitest";
import { llmMemoryApi } from "../sysinfo/llmMemoryApi";
import { systemApi } from "../sysinfo/systemApi";
import { installFakeHost } from "../test/fakeHost";
import { installerApi } from "./installerApi";
import { serverApi } from "./serverApi";

const config = { port: 8080, n_gpu_layers: 99, ctx_size: 4096, flash_attention: true, n_parallel: null, cache_type_k: "q8_0", cache_type_v: "q8_0" };
const setup = { endpoint: "http://localhost:1244", model: "Qwen3-8B-Q4_K_M" };
const opencode = { ...setup, scope: "global" };
const messages = [{ role: "user", content: "Name this chat" }];

// Each wrapper method, the command it sends and the arguments the core reads; an optional argument the
// caller leaves out goes over as null so that the core sees the key.
const calls: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["installerApi.status", () => installerApi.status(), "server_install_status", {}],
  ["installerApi.install", () => installerApi.install(), "server_install", {}],
  ["installerApi.startLocal with a model", () => installerApi.startLocal("a.gguf"), "server_start", { modelName: "a.gguf" }],
  ["installerApi.startLocal without one", () => installerApi.startLocal(), "server_start", { modelName: null }],
  ["installerApi.stop", () => installerApi.stop(), "server_stop", {}],
  ["installerApi.restart with a model", () => installerApi.restart("a.gguf"), "server_restart", { modelName: "a.gguf" }],
  ["installerApi.restart without one", () => installerApi.restart(), "server_restart", { modelName: null }],
  ["installerApi.loadModel", () => installerApi.loadModel("a.gguf"), "server_load_model", { name: "a.gguf" }],
  ["installerApi.unloadModel", () => installerApi.unloadModel(), "server_unload_model", {}],
  ["installerApi.loadedModel", () => installerApi.loadedModel(), "server_loaded_model", {}],
  ["installerApi.getModelsDir", () => installerApi.getModelsDir(), "get_models_dir", {}],
  ["serverApi.health", () => serverApi.health(), "server_health", {}],
  ["serverApi.listModels", () => serverApi.listModels(), "list_local_models", {}],
  ["serverApi.deleteModel", () => serverApi.deleteModel("a.gguf"), "delete_local_model", { name: "a.gguf" }],
  ["serverApi.downloadModel", () => serverApi.downloadModel("owner/repo", "a.gguf"), "download_model", { repoId: "owner/repo", filename: "a.gguf" }],
  ["serverApi.loadModel", () => serverApi.loadModel("a.gguf"), "server_load_model", { name: "a.gguf" }],
  ["serverApi.unloadModel", () => serverApi.unloadModel(), "server_unload_model", {}],
  ["serverApi.loadedModel", () => serverApi.loadedModel(), "server_loaded_model", {}],
  ["serverApi.getEndpoint", () => serverApi.getEndpoint(), "server_get_endpoint", {}],
  ["serverApi.testChat", () => serverApi.testChat("a.gguf"), "test_openai_chat", { model: "a.gguf" }],
  ["serverApi.testModels", () => serverApi.testModels(), "test_openai_models", {}],
  ["serverApi.metrics", () => serverApi.metrics(), "server_metrics", {}],
  ["serverApi.getConfig", () => serverApi.getConfig(), "server_get_config", {}],
  ["serverApi.setConfig", () => serverApi.setConfig(config), "server_set_config", { config }],
  ["serverApi.getLogs", () => serverApi.getLogs(), "server_get_logs", {}],
  ["serverApi.complete with both settings", () => serverApi.complete(messages, 0.2, 32), "server_complete", { messages, temperature: 0.2, maxTokens: 32 }],
  ["serverApi.complete with a temperature of 0", () => serverApi.complete(messages, 0), "server_complete", { messages, temperature: 0, maxTokens: null }],
  ["serverApi.complete without settings", () => serverApi.complete(messages), "server_complete", { messages, temperature: null, maxTokens: null }],
  ["systemApi.getMemory", () => systemApi.getMemory(), "get_system_memory", {}],
  ["systemApi.getProcessStats", () => systemApi.getProcessStats(), "get_process_stats", {}],
  ["systemApi.detectCliTools", () => systemApi.detectCliTools(), "detect_cli_tools", {}],
  ["systemApi.setupOpencode", () => systemApi.setupOpencode(opencode), "setup_opencode", { request: opencode }],
  ["systemApi.setupAider", () => systemApi.setupAider(setup), "setup_aider", { request: setup }],
  ["systemApi.setupContinue", () => systemApi.setupContinue(setup), "setup_continue", { request: setup }],
  ["llmMemoryApi.memory", () => llmMemoryApi.memory(), "get_llm_memory", {}],
];

describe("command wrappers", () => {
  it.each(calls)("%s", async (_method, call, command, args) => {
    const { host } = installFakeHost(async () => null);
    await call();
    expect(host.invoke.mock.calls).toEqual([[command, args]]);
  });
});
