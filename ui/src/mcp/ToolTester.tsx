import { useRef, useState } from "react";
import { errorText } from "../shared/bridge";
import { Button } from "../shared/components/Button";
import { scrollViewProps, scrollViewRing, useKeepFocus } from "../shared/focus";
import { mcpApi } from "./mcpApi";
import type { McpTool } from "./types";

/**
 * The tools of a started server, each openable to call it with hand-written JSON arguments. When discovery
 * failed, the card shows why, and an empty list says nothing more.
 */
export function ToolTester({
  tools,
  serverId,
  running,
  discoveryFailed = false,
}: {
  tools: McpTool[];
  serverId: string;
  running: boolean;
  discoveryFailed?: boolean;
}) {
  const [open, setOpen] = useState<string | null>(null);
  const [argsText, setArgsText] = useState("{}");
  const [result, setResult] = useState<string | null>(null);
  const [calling, setCalling] = useState(false);
  // Call Tool is disabled while the call runs: the keys go to its result when it comes.
  const panel = useRef<HTMLDivElement>(null);
  useKeepFocus(panel, [calling], '[data-testid="tool-result"]');

  const call = async (tool: McpTool) => {
    setCalling(true);
    setResult(null);
    try {
      const value: unknown = JSON.parse(argsText);
      const answer = await mcpApi.callTool(serverId, tool.name, value);
      setResult(JSON.stringify(answer, null, 2));
    } catch (error) {
      setResult(`Error: ${errorText(error)}`);
    } finally {
      setCalling(false);
    }
  };

  return (
    <div>
      <h4 className="mb-2 text-xs font-semibold uppercase tracking-wide text-text-muted">Tools ({tools.length})</h4>
      {tools.length === 0 ? (
        !discoveryFailed && <p className="text-sm text-text-muted">
          {running ? "No tools discovered. Try restarting the server." : "Start the server to discover tools"}
        </p>
      ) : (
        <ul className="divide-y divide-border overflow-hidden rounded-lg border border-border">
          {tools.map((tool) => {
            const isOpen = open === tool.name;
            return (
              <li key={tool.name} className="bg-surface">
                <button
                  type="button"
                  onClick={() => setOpen(isOpen ? null : tool.name)}
                  className="flex w-full items-start justify-between gap-3 px-3 py-2 text-left hover:bg-surface-hover"
                >
                  <span className="min-w-0">
                    <span className="block font-mono text-sm text-text">{tool.name}</span>
                    {tool.description && <span className="mt-0.5 block text-xs text-text-muted">{tool.description}</span>}
                  </span>
                  <span className="shrink-0 text-xs text-text-muted">{isOpen ? "▲" : "▼"}</span>
                </button>
                {isOpen && (
                  <div ref={panel} className="space-y-3 border-t border-border px-3 py-3">
                    {tool.input_schema !== null && tool.input_schema !== undefined && (
                      <div>
                        <div className="mb-1 text-xs font-medium text-text-muted">Schema</div>
                        <pre className="max-h-48 overflow-auto rounded-md bg-surface-alt p-2 text-xs text-text">
                          {JSON.stringify(tool.input_schema, null, 2)}
                        </pre>
                      </div>
                    )}
                    <div>
                      <label className="mb-1 block text-xs font-medium text-text-muted" htmlFor={`args-${serverId}-${tool.name}`}>
                        Arguments (JSON)
                      </label>
                      <textarea
                        id={`args-${serverId}-${tool.name}`}
                        rows={3}
                        value={argsText}
                        onChange={(e) => setArgsText(e.target.value)}
                        className="w-full rounded-md border border-border bg-surface px-3 py-2 font-mono text-xs text-text focus:border-primary focus:outline-none focus:ring-2 focus:ring-primary/25"
                      />
                    </div>
                    <Button variant="primary" size="sm" disabled={calling} onClick={() => call(tool)}>
                      {calling ? "Calling..." : "Call Tool"}
                    </Button>
                    {result !== null && (
                      <pre
                        data-testid="tool-result"
                        {...scrollViewProps("Tool result")}
                        className={`max-h-72 overflow-auto whitespace-pre-wrap break-all rounded-md border border-border bg-surface-alt p-3 font-mono text-xs text-text ${scrollViewRing}`}
                      >
                        {result}
                      </pre>
                    )}
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
