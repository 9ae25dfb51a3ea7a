import { useQuery } from "@tanstack/react-query";
import { mcpApi } from "../../mcp/mcpApi";
import { Button } from "../../shared/components/Button";
import { Card } from "../../shared/components/Card";
import { Page } from "../../shared/components/Page";
import { StatusDot } from "../../shared/components/StatusDot";
import { queryKeys } from "../../shared/queryKeys";
import { useCopied } from "../../shared/useCopied";
import { useLoadedModel, useServerHealth } from "../hooks";
import { modelDisplayName } from "../modelDisplayName";
import { serverApi } from "../serverApi";
import { gatewayEndpoint, toolCountText } from "./gatewayText";

function QuickConnectCell({ label, value, onClick }: { label: string; value: string; onClick?: () => void }) {
  const body = (
    <>
      <span className="block text-xs text-text-muted">{label}</span>
      <span className="mt-0.5 block truncate font-mono text-[13px] text-text" title={value}>
        {value}
      </span>
    </>
  );
  const box = "min-w-0 rounded-lg border border-border bg-surface px-3 py-2.5 text-left";
  return onClick ? (
    <button type="button" onClick={onClick} title="Click to copy" className={`${box} transition-colors hover:border-primary/60`}>
      {body}
    </button>
  ) : (
    <div className={box}>{body}</div>
  );
}

/** How to point other applications at the local server, and a preview of MCP tool injection. */
export function ApiGatewayPanel() {
  const health = useServerHealth();
  const loaded = useLoadedModel();
  const endpointQuery = useQuery({ queryKey: queryKeys.server.endpoint, queryFn: serverApi.getEndpoint });
  const servers = useQuery({ queryKey: queryKeys.mcp.servers, queryFn: mcpApi.listServers });
  const { copied, copy } = useCopied(2000);

  const connected = health.data?.connected === true;
  const endpoint = gatewayEndpoint(endpointQuery.data);
  const model = loaded.data ?? null;
  const running = (servers.data ?? []).filter((server) => server.running);

  return (
    <div className="space-y-4">
      <Card>
        <div className="flex min-w-0 items-center gap-2.5">
          <StatusDot tone={connected ? "success" : "danger"} />
          <span className="shrink-0 text-sm font-semibold text-text">{connected ? "Gateway Active" : "Server Not Running"}</span>
          {model && <span className="min-w-0 truncate text-sm text-text-muted">— {modelDisplayName(model)}</span>}
        </div>
        {connected && (
          <div className="mt-3">
            <p className="text-sm text-text-muted">Your local API is OpenAI-compatible. Point any application to this endpoint:</p>
            <div className="mt-2 flex items-center gap-2">
              <code data-testid="gateway-endpoint" className="min-w-0 flex-1 select-all truncate rounded-md border border-border bg-surface px-3 py-2 text-[13px] text-text">
                {endpoint}
              </code>
              <Button onClick={() => copy(endpoint)}>{copied ? "Copied!" : "Copy"}</Button>
            </div>
          </div>
        )}
      </Card>

      <Card title="MCP Tool Injection">
        <p className="text-sm text-text-muted">
          When enabled, the gateway automatically injects MCP tools into OpenAI-compatible requests from external applications (Cursor,
          Continue, aider, etc.). The LLM can then use these tools just like it does in the built-in chat.
        </p>
        <div className="mt-3 space-y-2">
          {running.length === 0 ? (
            <p className="text-sm text-text-muted">No running MCP servers. Start some from the MCP page to inject their tools.</p>
          ) : (
            // Injection does not exist yet, so its switch is a preview that cannot be pressed.
            running.map((server) => (
              <div key={server.id} className="flex items-center justify-between gap-3 rounded-lg border border-border bg-surface px-3 py-2">
                <div className="min-w-0">
                  <p className="truncate text-sm font-medium text-text">{server.name}</p>
                  <p className="text-xs text-text-muted">{toolCountText(server.tools.length)}</p>
                </div>
                <div className="flex shrink-0 items-center gap-2">
                  <span className="text-xs font-medium text-warning">Coming soon</span>
                  <Button size="sm" disabled title="Tool injection is not available yet">
                    Enable
                  </Button>
                </div>
              </div>
            ))
          )}
        </div>
        <div className="mt-3 rounded-lg border border-warning/30 bg-warning/10 px-3 py-2.5">
          <p className="text-xs font-semibold text-warning">Coming soon</p>
          <p className="mt-0.5 text-xs text-text-muted">
            Full gateway proxy with automatic tool injection is under development. Currently, MCP tools are available through the built-in
            chat interface.
          </p>
        </div>
      </Card>

      {connected && (
        <Card title="Quick Connect">
          <div className="grid grid-cols-2 gap-3">
            <QuickConnectCell label="API Base URL" value={endpoint} onClick={() => copy(endpoint)} />
            <QuickConnectCell label="API Key" value="rizavudo (any value works)" onClick={() => copy("rizavudo")} />
            <QuickConnectCell label="Model Name" value={model ? modelDisplayName(model) : "—"} onClick={() => copy(model ?? "")} />
            <QuickConnectCell label="Compatible With" value="Cursor, Continue, aider, opencode, any OpenAI SDK" />
          </div>
        </Card>
      )}
    </div>
  );
}

export function ApiGatewayPage() {
  return (
    <Page title="API Gateway">
      <ApiGatewayPanel />
    </Page>
  );
}
