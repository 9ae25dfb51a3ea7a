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

/**
 * Polling intervals in milliseconds. An entry polled by several screens is
 * fetched whenever any of its pollers is due.
 */
export const pollIntervals = {
  /** ["server","health"]: the sidebar at all times (and every reader of useServerHealth). */
  health: 5000,
  /** ["server","health"] while a start is waited for. */
  healthWhileStarting: 2000,
  /** ["server","models"] wherever the local model list is shown. */
  models: 10000,
  /** ["server","models"] while a download runs. */
  modelsWhileDownloading: 3000,
  /** ["server","loaded"]. */
  loaded: 5000,
  /** ["server","metrics"], only while the server is connected. */
  metrics: 2000,
  /** ["server","install-status"] on the install card. */
  installStatus: 10000,
  /** ["server","install-status"] while an install runs. */
  installStatusWhileInstalling: 2000,
  /** ["sysinfo","memory"] on the dashboard. */
  systemMemory: 10000,
  /** ["sysinfo","process-stats"], only on the dashboard route. */
  processStats: 3000,
  /** ["llm","memory"]. */
  llmMemory: 3000,
  /** ["mcp","servers"] on the My Servers tab. */
  mcpServers: 5000,
};
