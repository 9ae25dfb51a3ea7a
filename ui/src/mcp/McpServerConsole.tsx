import { Button } from "../shared/components/Button";
import { LogBox } from "./LogBox";
import { MCP_LOG_LINES, useMcpLogLines } from "./useLogLines";

/** The most lines one server's console keeps. */
export const CONSOLE_LINES = MCP_LOG_LINES;

/** The live log lines of one server while the console is shown. */
export function McpServerConsole({ serverId }: { serverId: string }) {
  const [lines, setLines] = useMcpLogLines(serverId, CONSOLE_LINES);
  return (
    <div onClick={(e) => e.stopPropagation()}>
      <div className="mb-2 flex items-center justify-between">
        <h4 className="text-xs font-semibold uppercase tracking-wide text-text-muted">Console</h4>
        <Button size="sm" variant="ghost" onClick={() => setLines([])}>
          Clear
        </Button>
      </div>
      <LogBox lines={lines} empty="Start or interact with the server to see logs..." />
    </div>
  );
}
