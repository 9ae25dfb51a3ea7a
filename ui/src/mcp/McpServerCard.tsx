import { useQueryClient } from "@tanstack/react-query";
import { type MouseEvent, useRef, useState } from "react";
import { type ContextMenuItem, ContextMenuArea, useContextMenu } from "../shared/contextMenu";
import { errorText } from "../shared/bridge";
import { focusRing, openableProps, useKeepFocus } from "../shared/focus";
import { Button } from "../shared/components/Button";
import { StatusDot } from "../shared/components/StatusDot";
import { queryKeys } from "../shared/queryKeys";
import { McpServerConsole } from "./McpServerConsole";
import { mcpApi } from "./mcpApi";
import { ToolTester } from "./ToolTester";
import { listedDiscovery } from "./serverTools";
import type { McpServerStatus } from "./types";

const stop = (event: MouseEvent) => event.stopPropagation();

interface ServerActions {
  onStart: () => void;
  onStop: () => void;
  onRemove: () => void;
  onInspect: () => void;
}

/** The menu of a card: start or stop, the console, then the dangerous remove. */
function serverMenu(running: boolean, consoleLabel: string, actions: ServerActions): ContextMenuItem[] {
  return [
    running ? { label: "Stop", onClick: actions.onStop } : { label: "Start", onClick: actions.onStart },
    { label: consoleLabel, onClick: actions.onInspect },
    { separator: true },
    { label: "Remove", onClick: actions.onRemove, danger: true },
  ];
}

/** Three vertical dots that open the card's menu at the button. */
export function McpServerKebabButton({ server, ...actions }: { server: McpServerStatus } & ServerActions) {
  const menu = useContextMenu();
  return (
    <button
      type="button"
      aria-label="Server actions"
      title="Server actions"
      onClick={(event) => {
        event.stopPropagation();
        const rect = event.currentTarget.getBoundingClientRect();
        menu.show(rect.right, rect.top, serverMenu(server.running, "Inspect", actions), { keyboard: event.detail === 0 });
      }}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
      className="flex h-7 w-7 items-center justify-center rounded-md text-text-muted hover:bg-surface-hover hover:text-text"
    >
      <svg width="16" height="16" viewBox="0 0 16 16" fill="currentColor" aria-hidden="true">
        <circle cx="8" cy="3" r="1.5" />
        <circle cx="8" cy="8" r="1.5" />
        <circle cx="8" cy="13" r="1.5" />
      </svg>
    </button>
  );
}

/** The environment of a server; values are hidden until the user reveals them, since they are often secrets. */
function EnvironmentList({ env }: { env: Record<string, string> }) {
  const [revealed, setRevealed] = useState(false);
  const entries = Object.entries(env);
  if (entries.length === 0) return null;
  return (
    <div>
      <div className="mb-2 flex items-center justify-between">
        <h4 className="text-xs font-semibold uppercase tracking-wide text-text-muted">Environment</h4>
        <Button size="sm" variant="ghost" onClick={() => setRevealed((r) => !r)}>
          {revealed ? "Hide values" : "Show values"}
        </Button>
      </div>
      <ul className="space-y-1 rounded-lg border border-border bg-surface p-3 text-xs">
        {entries.map(([key, value]) => (
          <li key={key} className="break-all">
            <span className="font-mono text-text">{key}</span>
            <span className="text-text-muted"> = </span>
            <span className="font-mono text-text">{revealed ? value : "••••"}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

/** One configured server: its state, start and stop, tools, environment and console. */
export function McpServerCard({ server }: { server: McpServerStatus }) {
  const client = useQueryClient();
  const [expanded, setExpanded] = useState(false);
  const [consoleShown, setConsoleShown] = useState(false);
  // The listing holds what a running server's start discovered, so the card shows it on every visit.
  const { tools, error: discoveryError } = listedDiscovery(server);
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const refresh = () => client.invalidateQueries({ queryKey: queryKeys.mcp.servers });

  const actions: ServerActions = {
    onStart: async () => {
      setStarting(true);
      setError(null);
      try {
        await mcpApi.startServer(server.id);
        await refresh();
      } catch (reason) {
        setError(errorText(reason));
      } finally {
        setStarting(false);
      }
    },
    onStop: async () => {
      try {
        await mcpApi.stopServer(server.id);
        void refresh();
      } catch (reason) {
        setError(errorText(reason));
      }
    },
    onRemove: async () => {
      try {
        await mcpApi.removeServer(server.id);
      } catch {
        // Nothing to show; the list stays as it is.
      }
      void refresh();
    },
    onInspect: () => setConsoleShown((shown) => !shown),
  };

  // Start is disabled while the server starts, then becomes Stop: the keys stay on it.
  const controls = useRef<HTMLDivElement>(null);
  useKeepFocus(controls, [starting, server.running], "[data-run-action]");

  return (
    <ContextMenuArea items={() => serverMenu(server.running, consoleShown ? "Hide Console" : "Inspect", actions)}>
      <article
        data-testid="mcp-server-card"
        data-server-name={server.name}
        onClick={() => setExpanded((e) => !e)}
        {...openableProps(() => setExpanded((e) => !e), expanded)}
        className={`cursor-pointer rounded-xl border bg-surface-alt transition-colors ${focusRing} ${
          expanded ? "border-primary/60" : "border-border hover:border-text-muted/40"
        }`}
      >
        <header className="flex items-start justify-between gap-4 px-4 py-3">
          <div className="flex min-w-0 items-start gap-3">
            <StatusDot tone={server.running ? "success" : "muted"} className="mt-1.5" />
            <div className="min-w-0">
              <div className="truncate text-sm font-semibold text-text">{server.name}</div>
              <div className="truncate font-mono text-xs text-text-muted">{[server.command, ...server.args].join(" ")}</div>
            </div>
          </div>
          <div ref={controls} className="flex shrink-0 items-center gap-2" onClick={stop}>
            {tools.length > 0 && (
              <span className="rounded-full bg-primary/15 px-2 py-0.5 text-xs font-medium text-primary">{tools.length} tools</span>
            )}
            {server.running && !starting ? (
              <Button data-run-action size="sm" variant="danger" onClick={actions.onStop}>
                Stop
              </Button>
            ) : (
              <Button data-run-action size="sm" disabled={starting} onClick={actions.onStart} className="bg-success/15 text-success hover:bg-success/25">
                {starting ? "Starting..." : "Start"}
              </Button>
            )}
            <McpServerKebabButton server={server} {...actions} />
          </div>
        </header>
        {error && (
          <p
            data-testid="mcp-start-error"
            className="max-h-40 overflow-y-auto whitespace-pre-wrap px-4 pb-3 text-xs text-danger [overflow-wrap:anywhere]"
          >
            {error}
          </p>
        )}
        {discoveryError && (
          <p data-testid="mcp-discovery-error" className="max-h-24 overflow-y-auto px-4 pb-3 text-xs text-danger [overflow-wrap:anywhere]">
            {discoveryError}
          </p>
        )}
        {expanded && (
          <div className="space-y-4 border-t border-border px-4 py-4" onClick={stop}>
            <EnvironmentList env={server.env} />
            <ToolTester tools={tools} serverId={server.id} running={server.running} discoveryFailed={discoveryError !== null} />
          </div>
        )}
        {consoleShown && (
          <div className="border-t border-border px-4 py-4" onClick={stop}>
            <McpServerConsole serverId={server.id} />
          </div>
        )}
      </article>
    </ContextMenuArea>
  );
}
