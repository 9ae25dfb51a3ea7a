import { DetailRow } from "../../shared/components/DetailRow";
import type { ReactNode } from "react";
import { StatCard } from "../../shared/charts/StatCard";
import { TrendChart } from "../../shared/charts/TrendChart";
import { Page } from "../../shared/components/Page";
import { formatBytes } from "../../shared/format";
import { useHistorySeries, useSampledHistory } from "../../shared/history";
import { useLlmMemory, useSystemMemory } from "../../sysinfo/hooks";
import { useLoadedModel, useServerHealth, useServerMetrics } from "../hooks";
import { analyticsFigures, costRates, groupedNumber, requestsCard } from "../metricsFigures";
import { modelDisplayName } from "../modelDisplayName";

/** Samples of the analytics history kept while the page is shown. */
export const analyticsHistoryLimit = 600;

const dollars = (n: number, decimals: number) => `$${n.toFixed(decimals)}`;

function Panel({ title, aside, children }: { title: string; aside?: ReactNode; children: ReactNode }) {
  return (
    <section className="rounded-xl border border-border bg-surface-alt px-4 py-3.5">
      <header className="mb-3 flex items-baseline justify-between gap-3">
        <h2 className="text-sm font-semibold text-text">{title}</h2>
        {aside !== undefined && <span className="truncate text-xs text-text-muted">{aside}</span>}
      </header>
      {children}
    </section>
  );
}

function CostRow({ label, value, strong = false }: { label: string; value: string; strong?: boolean }) {
  return (
    <div className={`flex items-center justify-between gap-3 py-1.5 text-sm ${strong ? "border-t border-border pt-2.5 font-semibold" : ""}`}>
      <span className={strong ? "text-text" : "text-text-muted"}>{label}</span>
      <span className={`font-mono ${strong ? "text-success" : "text-text"}`}>{value}</span>
    </div>
  );
}

/** Token totals, generation speed, the money saved and their trends while the page is shown. */
export function AnalyticsPanel() {
  const health = useServerHealth();
  const loaded = useLoadedModel();
  const metrics = useServerMetrics(health.data?.connected === true);
  const llmMemory = useLlmMemory();
  const system = useSystemMemory();

  const f = analyticsFigures(metrics.data);
  const memory = llmMemory.data?.running ? llmMemory.data.rss_bytes : 0;
  const memoryText = llmMemory.data?.running ? formatBytes(llmMemory.data.rss_bytes) : "—";
  const history = useSampledHistory(
    { promptTokens: f.promptTokens, genTokens: f.genTokens, requests: f.requests ?? 0, genSpeed: f.genSpeed, llmMemory: memory },
    analyticsHistoryLimit,
    { redraw: true },
  );
  const speedHistory = useHistorySeries(history, (s) => s.genSpeed);
  const memoryHistory = useHistorySeries(history, (s) => s.llmMemory);
  const tokenHistory = useHistorySeries(history, (s) => s.promptTokens + s.genTokens);

  return (
    <div className="space-y-4">
      <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
        <StatCard
          label="Total Tokens"
          value={f.totalTokens > 0 ? groupedNumber(f.totalTokens) : "—"}
          sub={`${groupedNumber(f.promptTokens)} prompt · ${groupedNumber(f.genTokens)} generated`}
        />
        <StatCard label="Requests" {...requestsCard(f.requests)} />
        <StatCard label="Gen Speed" value={f.genSpeed > 0 ? f.genSpeed.toFixed(1) : "—"} sub="tokens/sec" />
        <StatCard
          label="Cost Saved"
          value={f.saved > 0.001 ? dollars(f.saved, 3) : "—"}
          color={f.saved > 0.001 ? "var(--theme-success)" : undefined}
          sub="vs GPT-4o-mini API pricing"
        />
      </div>

      <div className="grid gap-3 md:grid-cols-2">
        <Panel title="Generation Speed" aside="tokens/sec">
          <TrendChart data={speedHistory} color="var(--theme-success)" height={100} />
        </Panel>
        <Panel title="LLM Memory Usage" aside={memoryText}>
          <TrendChart data={memoryHistory} color="var(--theme-warning)" height={100} />
        </Panel>
        <Panel title="Token Usage" aside={`${groupedNumber(f.totalTokens)} total`}>
          <TrendChart data={tokenHistory} color="var(--theme-primary)" height={100} />
        </Panel>
        <Panel title="Cost Estimation">
          <div data-testid="cost-estimation">
            <CostRow label={`Prompt tokens (${groupedNumber(f.promptTokens)})`} value={dollars(f.promptCost, 4)} />
            <CostRow label={`Generated tokens (${groupedNumber(f.genTokens)})`} value={dollars(f.genCost, 4)} />
            <CostRow label="Total saved by running locally" value={dollars(f.saved, 4)} strong />
            <p className="mt-2 text-[11px] text-text-muted">
              Based on GPT-4o-mini pricing: ${costRates.prompt}/M input, ${costRates.generation}/M output tokens
            </p>
          </div>
        </Panel>
      </div>

      <Panel title="Current Session">
        <div className="grid grid-cols-3 gap-4">
          <DetailRow label="Model" value={loaded.data ? modelDisplayName(loaded.data) : "None loaded"} />
          <DetailRow label="LLM Memory" value={memoryText} />
          <DetailRow label="System RAM" value={system.data ? `${formatBytes(system.data.available_ram)} free` : "—"} />
        </div>
      </Panel>
    </div>
  );
}

export function AnalyticsPage() {
  return (
    <Page title="Analytics">
      <AnalyticsPanel />
    </Page>
  );
}
