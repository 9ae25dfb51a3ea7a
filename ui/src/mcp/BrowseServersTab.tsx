import { useQuery, useQueryClient } from "@tanstack/react-query";
import { type FormEvent, useState } from "react";
import { errorText } from "../shared/bridge";
import { Button } from "../shared/components/Button";
import { Input } from "../shared/components/Input";
import { useMinWidth, WindowedList } from "../shared/components/WindowedList";
import { queryKeys } from "../shared/queryKeys";
import { buildQuickAddConfig } from "./launch";
import { McpInstallWizard } from "./McpInstallWizard";
import { mcpApi } from "./mcpApi";
import { mcpRegistryApi } from "./mcpRegistryApi";
import { RegistryServerCard } from "./RegistryServerCard";
import type { McpRegistryPackage, McpRegistryServer, TransportFilter } from "./registryTypes";
import { TransportFilterBar } from "./TransportFilterBar";

/** A folded card's height and the space between rows of cards, in pixels. */
const CARD_HEIGHT = 160;
const CARD_GAP = 12;
/** From this window width on, the cards stand two to a row. */
const TWO_COLUMNS_FROM = 768;

const serverName = (server: McpRegistryServer) => server.name;

interface Banner {
  tone: "success" | "danger";
  text: string;
}

/** Searches the public registry and turns a server's package into a configured server. */
export function BrowseServersTab({ onManualAdd }: { onManualAdd: (name: string) => void }) {
  const client = useQueryClient();
  const [text, setText] = useState("");
  const [query, setQuery] = useState("");
  const [expanded, setExpanded] = useState<string | null>(null);
  const [filter, setFilter] = useState<TransportFilter>("all");
  const [banner, setBanner] = useState<Banner | null>(null);
  const twoColumns = useMinWidth(TWO_COLUMNS_FROM);
  const [target, setTarget] = useState<{ server: McpRegistryServer; pkg: McpRegistryPackage } | null>(null);

  const search = useQuery({
    queryKey: queryKeys.mcpRegistry.search(query, filter),
    queryFn: () => mcpRegistryApi.search(query, filter),
  });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    setQuery(text);
    setExpanded(null);
  };

  const show = (next: Banner) => {
    setBanner(next);
    setTimeout(() => setBanner(null), 3000);
  };

  const quickAdd = async (server: McpRegistryServer, pkg?: McpRegistryPackage) => {
    const plan = buildQuickAddConfig(server, pkg);
    if (plan.kind === "manual") {
      onManualAdd(plan.displayName);
      return;
    }
    if (plan.kind === "refused") {
      show({ tone: "danger", text: plan.message });
      return;
    }
    const { displayName, command, args, env } = plan.config;
    try {
      await mcpApi.addServer(displayName, command, args, env);
    } catch {
      return;
    }
    void client.invalidateQueries({ queryKey: queryKeys.mcp.servers });
    show({ tone: "success", text: `Added "${displayName}" to MCP Servers` });
  };

  const results = search.data ?? [];
  return (
    <div className="space-y-4">
      <form onSubmit={submit} className="flex gap-2">
        <Input
          placeholder="Search MCP servers... (e.g. filesystem, github, slack)"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        <Button type="submit" variant="primary">
          Search
        </Button>
      </form>
      <TransportFilterBar filter={filter} onChange={setFilter} />
      {banner && (
        <div
          role="status"
          className={`rounded-lg border px-3 py-2 text-sm ${
            banner.tone === "success" ? "border-success/40 bg-success/10 text-success" : "border-danger/40 bg-danger/10 text-danger"
          }`}
        >
          {banner.text}
        </div>
      )}
      {search.isPending ? (
        <p className="text-sm text-text-muted">Searching MCP registry...</p>
      ) : search.isError ? (
        <div className="rounded-xl border border-danger/40 bg-danger/10 px-4 py-3">
          <p className="text-sm text-danger">Failed to fetch MCP servers. Make sure you have an internet connection.</p>
          <p className="mt-1 break-all text-xs text-text-muted">{errorText(search.error)}</p>
        </div>
      ) : results.length > 0 ? (
        <WindowedList
          items={results}
          itemKey={serverName}
          columns={twoColumns ? 2 : 1}
          estimateSize={CARD_HEIGHT}
          gap={CARD_GAP}
          rowClassName="items-start gap-3"
          renderItem={(server) => (
            <RegistryServerCard
              server={server}
              expanded={expanded === server.name}
              onToggle={() => setExpanded((name) => (name === server.name ? null : server.name))}
              onWizard={(s, pkg) => setTarget({ server: s, pkg })}
              onQuickAdd={quickAdd}
            />
          )}
        />
      ) : (
        <p className="py-8 text-center text-sm text-text-muted">
          {query && filter !== "all"
            ? `No ${filter} MCP servers found for "${query}".`
            : query
              ? "No MCP servers found. Try a different search term."
              : "Search the official MCP registry, or browse available servers."}
        </p>
      )}
      {target && <McpInstallWizard server={target.server} pkg={target.pkg} onClose={() => setTarget(null)} />}
    </div>
  );
}
