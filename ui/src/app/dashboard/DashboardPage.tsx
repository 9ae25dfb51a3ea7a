import { useQuery } from "@tanstack/react-query";
import { memo, useState } from "react";
import { mcpApi } from "../../mcp/mcpApi";
import { useDeleteModel, useLoadedModel, useLocalModels, useServerHealth, useServerMetrics } from "../../server/hooks";
import { groupedNumber, requestsCard } from "../../server/metricsFigures";
import { modelDisplayName } from "../../server/modelDisplayName";
import { serverStatusLook, serverStatusOf, type ServerStatus } from "../../server/serverStatus";
import type { ModelInfo } from "../../server/types";
import { StatCard } from "../../shared/charts/StatCard";
import { copyText } from "../../shared/clipboard";
import { Page } from "../../shared/components/Page";
import { StatusDot } from "../../shared/components/StatusDot";
import { WindowedList } from "../../shared/components/WindowedList";
import { formatBytes, formatDate } from "../../shared/format";
import { useLazySeries, useSampledHistory } from "../../shared/history";
import { pollIntervals, queryKeys } from "../../shared/queryKeys";
import { useLlmMemory, useSystemMemory } from "../../sysinfo/hooks";
import { ContextMenuArea } from "../../shared/contextMenu";
import { dashboardFigures, dashboardHistoryLimit } from "./dashboardFigures";
import { DeleteModelModal } from "./DeleteModelModal";
import { ModelInspectModal } from "./ModelInspectModal";

// Only a model being loaded breathes: a steady state holds a steady light, since each step of a pulse has
// the view paint again, which the dashboard, the start page, would do all day.
const ConnectionCard = memo(function ConnectionCard({ status, loaded }: { status: ServerStatus; loaded: string | null | undefined }) {
  const line = serverStatusLook[status];
  return (
    <div data-testid="connection-card" className="min-h-[112px] rounded-xl border border-border bg-surface-alt px-4 py-3.5">
      <p className="text-xs font-medium text-text-muted">Connection</p>
      <div className="mt-2 flex items-center gap-2">
        <StatusDot tone={line.tone} pulse={line.pulse} />
        <span className="text-lg font-semibold text-text">{line.text}</span>
      </div>
      {(status === "running" || status === "loading") && <p className="mt-0.5 text-xs text-text-muted">llama.cpp server</p>}
      {loaded && (
        <p className="mt-1 flex min-w-0 items-center gap-1.5 text-xs text-text">
          <StatusDot tone="success" />
          <span className="truncate" title={loaded}>
            {modelDisplayName(loaded)}
          </span>
        </p>
      )}
    </div>
  );
});

type Sample = Record<"tokens" | "requests" | "speed" | "available" | "rss", number>;

/** Each card's field of the sampled history. */
const pick = {
  tokens: (s: Sample) => s.tokens,
  requests: (s: Sample) => s.requests,
  speed: (s: Sample) => s.speed,
  available: (s: Sample) => s.available,
  rss: (s: Sample) => s.rss,
};

const th = "px-4 py-2.5 text-left text-xs font-medium text-text-muted";
const td = "px-4 py-2.5";
/** The model table's columns, the same in every row: the name takes 40 %, the others share the rest. */
const columns = "grid grid-cols-[40%_repeat(4,minmax(0,1fr))]";
/** A row's height in pixels until it is measured. */
const ROW_HEIGHT = 41;
const modelName = (model: ModelInfo) => model.name;

/**
 * The stat cards. Every figure's poll draws them again when its answer changed, but only them: the sampled
 * history takes all five figures together, so the cards that show it are drawn as one part.
 */
function FigureCards() {
  const health = useServerHealth();
  const models = useLocalModels();
  const loaded = useLoadedModel();
  const system = useSystemMemory(pollIntervals.systemMemory);
  const llm = useLlmMemory();
  const mcp = useQuery({ queryKey: queryKeys.mcp.servers, queryFn: mcpApi.listServers });
  const metrics = useServerMetrics(health.data?.connected === true);

  const f = dashboardFigures(metrics.data, models.data, mcp.data);
  const available = system.data?.available_ram ?? 0;
  const rss = llm.data?.rss_bytes ?? 0;
  const history = useSampledHistory(
    { tokens: f.totalTokens, requests: f.requests ?? 0, speed: f.speed, available, rss },
    dashboardHistoryLimit,
  );
  const rssHistory = useLazySeries(history, pick.rss);
  const tokensHistory = useLazySeries(history, pick.tokens);
  const requestsHistory = useLazySeries(history, pick.requests);
  const speedHistory = useLazySeries(history, pick.speed);
  const availableHistory = useLazySeries(history, pick.available);

  const running = llm.data?.running === true;
  const m = metrics.data;

  return (
    <>
      <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
        <ConnectionCard status={serverStatusOf(health.data, running)} loaded={loaded.data} />
        <StatCard
          label="LLM Memory"
          value={running ? formatBytes(rss) : "—"}
          sub={running ? (system.data ? `of ${formatBytes(system.data.total_ram)} system RAM` : "llama-server process") : "Server not running"}
          history={rssHistory}
          historyColor="var(--theme-warning)"
        />
        <StatCard
          label="Models"
          value={models.data ? String(models.data.length) : "—"}
          sub={`${formatBytes(f.diskUse)} on disk${loaded.data ? " · 1 loaded" : ""}`}
        />
        <StatCard
          label="MCP Servers"
          value={mcp.data ? String(mcp.data.length) : "—"}
          sub={f.runningMcp > 0 ? `${f.runningMcp} running` : "None running"}
        />
      </div>

      <div className="mt-3 grid grid-cols-2 gap-3 lg:grid-cols-4">
        <StatCard
          label="Total Tokens"
          value={f.totalTokens > 0 ? groupedNumber(f.totalTokens) : "—"}
          sub={
            m
              ? `${groupedNumber(Math.round(m.prompt_tokens_total))} prompt · ${groupedNumber(Math.round(m.generation_tokens_total))} generated`
              : "Server not connected"
          }
          history={tokensHistory}
          historyColor="#6366f1"
        />
        <StatCard
          label="Requests"
          {...requestsCard(f.requests)}
          history={f.requests === null ? undefined : requestsHistory}
          historyColor="#f59e0b"
        />
        <StatCard
          label="Avg Gen Speed"
          value={f.speed > 0 ? f.speed.toFixed(1) : "—"}
          sub={f.speed > 0 ? "tokens/sec" : "No completions yet"}
          history={speedHistory}
          historyColor="#10b981"
        />
        <StatCard
          label="System RAM"
          value={system.data ? formatBytes(system.data.available_ram) : "—"}
          sub={system.data ? `${formatBytes(system.data.total_ram)} total${running ? ` · LLM: ${formatBytes(rss)}` : ""}` : undefined}
          history={availableHistory}
          historyColor="#ef4444"
        />
      </div>
    </>
  );
}

/** The "Loaded Model" section, while a model is loaded. */
function LoadedModelSection() {
  const loadedModel = useLoadedModel().data ?? null;
  if (!loadedModel) return null;
  return (
    <section className="mt-6">
      <h2 className="mb-2 text-sm font-semibold text-text">Loaded Model</h2>
      <div data-testid="loaded-model" className="flex items-center justify-between gap-4 rounded-xl border border-border bg-surface-alt px-4 py-3">
        <span className="min-w-0 truncate font-mono text-sm text-text" title={loadedModel}>
          {modelDisplayName(loadedModel)}
        </span>
        <span className="flex shrink-0 items-center gap-1.5 text-xs text-success">
          <StatusDot tone="success" />
          Active
        </span>
      </div>
    </section>
  );
}

/**
 * The table of model files, drawn again only when the list changed: the figures polled every few seconds
 * leave it (and the list's measuring of its rows) alone.
 */
const ModelTable = memo(function ModelTable({
  onInspect,
  onDelete,
}: {
  onInspect: (model: ModelInfo) => void;
  onDelete: (name: string) => void;
}) {
  const models = useLocalModels();
  if (!models.data || models.data.length === 0) return null;
  return (
    <section className="mt-6">
      <h2 className="mb-2 text-sm font-semibold text-text">Downloaded Models</h2>
      <div role="table" aria-label="Downloaded Models" className="overflow-hidden rounded-xl border border-border bg-surface-alt text-sm">
        <div role="row" className={`${columns} border-b border-border`}>
          {["Name", "Size", "Family", "Quantization", "Modified"].map((name) => (
            <span key={name} role="columnheader" className={th}>
              {name}
            </span>
          ))}
        </div>
        {/* The folder may hold any number of files: only the rows near the view are drawn. */}
        <WindowedList
          items={models.data}
          itemKey={modelName}
          estimateSize={ROW_HEIGHT}
          renderItem={(model, index) => (
            <ContextMenuArea
              role="row"
              focusable
              className={`${columns} hover:bg-surface-hover/50 ${index > 0 ? "border-t border-border" : ""}`}
              items={[
                { label: "Inspect", onClick: () => onInspect(model) },
                { label: "Copy Name", onClick: () => copyText(model.name) },
                { separator: true },
                { label: "Delete", danger: true, onClick: () => onDelete(model.name) },
              ]}
            >
              <span role="cell" className={`${td} truncate font-mono text-[13px] text-text`} title={model.name}>
                {modelDisplayName(model.name)}
              </span>
              <span role="cell" className={`${td} truncate text-text-muted`}>
                {formatBytes(model.size)}
              </span>
              <span role="cell" className={`${td} truncate text-text-muted`}>
                {model.details?.family || "—"}
              </span>
              <span role="cell" className={`${td} truncate text-text-muted`}>
                {model.details?.quantization_level || "—"}
              </span>
              <span role="cell" className={`${td} truncate text-text-muted`}>
                {formatDate(model.modified_at)}
              </span>
            </ContextMenuArea>
          )}
        />
      </div>
    </section>
  );
});

/**
 * The state of the whole system at a glance: the server, memory, models, MCP servers and counters. Each part
 * reads its own queries, so a poll whose answer changed draws the part that shows it, not the page.
 */
export function DashboardPage() {
  const deleteModel = useDeleteModel();
  const [inspected, setInspected] = useState<ModelInfo | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);

  return (
    <Page title="Dashboard">
      <FigureCards />
      <LoadedModelSection />
      <ModelTable onInspect={setInspected} onDelete={setDeleting} />

      {inspected && <ModelInspectModal model={inspected} onClose={() => setInspected(null)} />}
      {deleting && (
        <DeleteModelModal
          name={deleting}
          deleting={deleteModel.isPending}
          onCancel={() => setDeleting(null)}
          onConfirm={() =>
            deleteModel.mutate(deleting, {
              onSuccess: () => setDeleting(null),
              onError: (error) => console.error("Failed to delete:", error),
            })
          }
        />
      )}
    </Page>
  );
}
