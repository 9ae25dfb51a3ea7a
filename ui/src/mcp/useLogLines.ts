import { useEffect, useRef, useState } from "react";
import { listenEvent } from "../shared/bridge";
import { frameBatch } from "../shared/frameBatch";
import type { McpServerLog } from "./types";

export interface LogLine {
  stream: string;
  line: string;
}

export interface LogListener {
  /** Settles once the listener is registered with the core. */
  ready: Promise<void>;
  /** Ends listening; lines still waiting for their frame are delivered first. */
  stop: () => void;
}

/**
 * Listens to "mcp-server-log" and hands the lines `accept` takes to `onLines`, those that arrive together
 * once per animation frame.
 */
export function listenMcpLogs(accept: (log: McpServerLog) => boolean, onLines: (lines: LogLine[]) => void): LogListener {
  const batch = frameBatch<LogLine>(onLines);
  let stopped = false;
  const unlisten = listenEvent<McpServerLog>("mcp-server-log", ({ payload }) => {
    if (stopped || !accept(payload)) return;
    batch.push({ stream: payload.stream, line: payload.line });
  });
  return {
    ready: unlisten.then(
      () => {},
      () => {},
    ),
    stop: () => {
      if (stopped) return;
      stopped = true;
      batch.flush();
      void unlisten.then(
        (end) => end(),
        () => {},
      );
    },
  };
}

/** The lines of one server's "mcp-server-log" events while mounted, the newest `limit` at most. */
export function useMcpLogLines(serverId: string, limit: number) {
  const [lines, setLines] = useState<LogLine[]>([]);
  const limitRef = useRef(limit);
  limitRef.current = limit;
  useEffect(() => {
    const listener = listenMcpLogs(
      (log) => log.server_id === serverId,
      (added) =>
        setLines((old) => {
          const all = old.concat(added);
          return all.length > limitRef.current ? all.slice(all.length - limitRef.current) : all;
        }),
    );
    return listener.stop;
  }, [serverId]);
  return [lines, setLines] as const;
}
