import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { Button } from "../shared/components/Button";
import { focusLost } from "../shared/focus";
import { pollIntervals, queryKeys } from "../shared/queryKeys";
import { AddServerForm } from "./AddServerForm";
import { McpServerCard } from "./McpServerCard";
import { mcpApi } from "./mcpApi";

/** A request from elsewhere on the page to open the add form with a name filled in. */
export interface AddRequest {
  name: string;
  serial: number;
}

/** The user's configured MCP servers; an add request opens the form once and is then handed back as used. */
export function MyServersTab({ addRequest = null, onAddRequestUsed }: { addRequest?: AddRequest | null; onAddRequestUsed?: () => void }) {
  const [formOpen, setFormOpen] = useState(addRequest !== null);
  const [formKey, setFormKey] = useState(0);
  const [prefill, setPrefill] = useState(addRequest?.name ?? "");
  const servers = useQuery({ queryKey: queryKeys.mcp.servers, queryFn: mcpApi.listServers, refetchInterval: pollIntervals.mcpServers });

  useEffect(() => {
    if (!addRequest) return;
    setPrefill(addRequest.name);
    setFormOpen(true);
    setFormKey((k) => k + 1);
    onAddRequestUsed?.();
  }, [addRequest, onAddRequestUsed]);

  // The form going takes the focus with it: the keys go to the server just added, or back to "+ Add Server".
  const addButton = useRef<HTMLButtonElement>(null);
  const tab = useRef<HTMLDivElement>(null);
  const [closed, setClosed] = useState<{ added?: string } | null>(null);
  useEffect(() => {
    if (!closed || !focusLost()) return;
    const card = Array.from(tab.current?.querySelectorAll<HTMLElement>('[data-testid="mcp-server-card"]') ?? []).find(
      (element) => closed.added !== undefined && element.dataset.serverName === closed.added,
    );
    (card ?? addButton.current)?.focus();
  }, [closed]);

  const list = servers.data ?? [];
  return (
    <div ref={tab} className="space-y-4">
      <div className="flex">
        <Button ref={addButton} variant="primary" onClick={() => {
            setPrefill("");
            setFormOpen((open) => !open);
          }}>
          + Add Server
        </Button>
      </div>
      {formOpen && (
        <AddServerForm
          key={formKey}
          initialName={prefill}
          onClose={(added) => {
            setFormOpen(false);
            setClosed({ added });
          }}
        />
      )}
      {servers.isPending ? (
        <p className="text-sm text-text-muted">Loading MCP servers...</p>
      ) : list.length > 0 ? (
        <div className="space-y-3">
          {list.map((server) => (
            <McpServerCard key={server.id} server={server} />
          ))}
        </div>
      ) : (
        <div className="rounded-xl border border-dashed border-border px-6 py-10 text-center">
          <p className="text-sm text-text">No MCP servers configured yet. Add a server to get started.</p>
          <p className="mt-1 text-xs text-text-muted">MCP servers provide tools that can extend your LLM&apos;s capabilities.</p>
        </div>
      )}
    </div>
  );
}
