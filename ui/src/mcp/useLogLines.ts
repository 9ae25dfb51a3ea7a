import { useEffect, useRef, useState } from "react";
import { listenEvent } from "../shared/bridge";
import { pacedBatch } from "../shared/frameBatch";
import { stripTerminalCodes } from "../shared/terminalText";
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

/** The most lines an MCP log view keeps, the newest. */
export const MCP_LOG_LINES = 300;

/** `lines` followed by `added`, the newest `limit` of them. */
export function appendNewest<T>(lines: T[], added: T[], limit: number): T[] {
  const all = lines.concat(added);
  return all.length > limit ? all.slice(all.length - limit) : all;
}

/**
 * Listens to "mcp-server-log" (each event a batch of lines) and hands the lines `accept` takes to
 * `onLines`, without terminal control sequences, those that arrive together at once, at a pace that leaves
 * the page free to answer (at most the newest MCP_LOG_LINES of them).
 */
export function listenMcpLogs(accept: (log: McpServerLog) => boolean, onLines: (lines: LogLine[]) => void): LogListener {
  const batch = pacedBatch<LogLine>(onLines, MCP_LOG_LINES);
  let stopped = false;
  const unlisten = listenEvent<McpServerLog[]>("mcp-server-log", ({ payload }) => {
    if (stopped) return;
    for (const log of payload) {
      if (accept(log)) batch.push({ stream: log.stream, line: stripTerminalCodes(log.line) });
    }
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
      (added) => setLines((old) => appendNewest(old, added, limitRef.current)),
    );
    return listener.stop;
  }, [serverId]);
  return [lines, setLines] as const;
}
