/**
 * Every query key in use. Screens take their keys from here and never build
 * their own, so that entries are shared and invalidation prefixes (["server"])
 * reach all of them.
 */
export const queryKeys = {
  server: {
    all: ["server"] as const,
    health: ["server", "health"] as const,
    models: ["server", "models"] as const,
    loaded: ["server", "loaded"] as const,
    metrics: ["server", "metrics"] as const,
    config: ["server", "config"] as const,
    endpoint: ["server", "endpoint"] as const,
    installStatus: ["server", "install-status"] as const,
  },
  sysinfo: {
    memory: ["sysinfo", "memory"] as const,
    processStats: ["sysinfo", "process-stats"] as const,
    cliTools: ["sysinfo", "cli-tools"] as const,
  },
  llm: {
    memory: ["llm", "memory"] as const,
  },
  mcp: {
    servers: ["mcp", "servers"] as const,
  },
  installer: {
    modelsDir: ["installer", "models-dir"] as const,
  },
  conversations: ["conversations"] as const,
  messages: (conversationId: string) => ["messages", conversationId] as const,
  registry: {
    search: (query: string) => ["registry", "search", query] as const,
    variants: (repoId: string) => ["registry", "variants", repoId] as const,
  },
  mcpRegistry: {
    search: (query: string, filter: string) => ["mcp-registry", "search", query, filter] as const,
  },
};
