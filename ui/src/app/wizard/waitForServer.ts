export type ServerWait = { kind: "connected" } | { kind: "exited"; lines: string[] } | { kind: "timeout" } | { kind: "cancelled" };

export interface ServerWaitProbes {
  /** Whether the server answers as ready. A rejection counts as not yet. */
  connected: () => Promise<boolean>;
  /** Whether the server process is still alive. A rejection counts as alive. */
  running: () => Promise<boolean>;
  /** The server's recent output lines. */
  logs: () => Promise<string[]>;
  sleep: (ms: number) => Promise<void>;
  /** Stops the wait early, for instance once the screen is gone. */
  cancelled?: () => boolean;
}

export const SERVER_WAIT_POLLS = 30;
export const SERVER_WAIT_INTERVAL_MS = 2000;
/** Output lines shown when the server ended before it was ready. */
export const EXIT_LOG_LINES = 12;

const ignoreFailure = async <T>(probe: () => Promise<T>, fallback: T): Promise<T> => {
  try {
    return await probe();
  } catch {
    return fallback;
  }
};

/**
 * Waits for a freshly loaded server: every 2 s, up to 30 times, asks whether it is ready. Ends early,
 * with its last output lines, as soon as the server process is no longer running.
 */
export async function waitForServer(probes: ServerWaitProbes): Promise<ServerWait> {
  for (let poll = 0; poll < SERVER_WAIT_POLLS; poll += 1) {
    await probes.sleep(SERVER_WAIT_INTERVAL_MS);
    if (probes.cancelled?.()) return { kind: "cancelled" };
    if (await ignoreFailure(probes.connected, false)) return { kind: "connected" };
    if (!(await ignoreFailure(probes.running, true))) {
      const lines = await ignoreFailure(probes.logs, [] as string[]);
      return { kind: "exited", lines: lines.slice(-EXIT_LOG_LINES) };
    }
  }
  return { kind: "timeout" };
}

/** What the wizard says when the server ended before it was ready. */
export function serverExitedText(lines: string[]): string {
  const head = "llama-server stopped before it was ready.";
  return lines.length > 0 ? `${head} Its last output:\n${lines.join("\n")}` : `${head} Check the Console for details.`;
}
