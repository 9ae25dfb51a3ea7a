import type { StatusTone } from "../shared/components/StatusDot";
import { useLlmMemory } from "../sysinfo/hooks";
import type { LlmMemory } from "../sysinfo/types";
import { useServerHealth } from "./hooks";
import type { HealthStatus } from "./types";

/**
 * The one reading of the local server's state that every screen shows: answering, loading its model, its
 * recorded process running without answering the health check (hung, or busy past the probe's wait), or none.
 */
export type ServerStatus = "running" | "loading" | "unanswering" | "stopped";

export function serverStatusOf(health: HealthStatus | undefined, processRuns: boolean): ServerStatus {
  if (health?.connected) return "running";
  if (health?.loading) return "loading";
  return processRuns ? "unanswering" : "stopped";
}

/** Each state's light and word, the same on every screen. Only a model being loaded breathes. */
export const serverStatusLook: Record<ServerStatus, { tone: StatusTone; pulse: boolean; text: string }> = {
  running: { tone: "success", pulse: false, text: "Server Running" },
  loading: { tone: "warning", pulse: true, text: "Loading Model..." },
  unanswering: { tone: "warning", pulse: false, text: "Server Not Answering" },
  stopped: { tone: "danger", pulse: false, text: "Server Stopped" },
};

const processRuns = (memory: LlmMemory) => memory.running;

/**
 * The server's state from the health poll; whether the recorded process runs is asked only while the server
 * does not answer, and only that is read of the answer, so a changing memory figure draws nothing.
 */
export function useServerStatus(): { status: ServerStatus; health: HealthStatus | undefined } {
  const health = useServerHealth().data;
  const silent = health !== undefined && !health.connected && !health.loading;
  const runs = useLlmMemory(processRuns, silent).data === true;
  return { status: serverStatusOf(health, runs), health };
}
