import { useMutation, useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { useLoadedModel } from "../server/hooks";
import { modelDisplayName } from "../server/modelDisplayName";
import { serverApi } from "../server/serverApi";
import { errorText } from "../shared/bridge";
import { Button } from "../shared/components/Button";
import { Card } from "../shared/components/Card";
import { StatusDot } from "../shared/components/StatusDot";
import { TabBar } from "../shared/components/TabBar";
import { useCopied } from "../shared/useCopied";
import { queryKeys } from "../shared/queryKeys";
import { type CliTabId, cliPreview, cliTabs, FALLBACK_ENDPOINT, NO_MODEL, type SetupTool, setupButtonLabel } from "./cliConfigs";
import { systemApi } from "./systemApi";
import type { CliSetupResult } from "./types";

interface SetupOutcome {
  tab: CliTabId;
  tool: SetupTool;
  result?: CliSetupResult;
  error?: string;
}

function runSetup(tool: SetupTool, endpoint: string, model: string): Promise<CliSetupResult> {
  if (tool === "opencode") return systemApi.setupOpencode({ endpoint, model, scope: "global" });
  if (tool === "aider") return systemApi.setupAider({ endpoint, model });
  return systemApi.setupContinue({ endpoint, model });
}

/** Copy-ready configurations that point coding tools at the local server, and one-click setup for three of them. */
export function CliIntegrationCard() {
  const endpointQuery = useQuery({ queryKey: queryKeys.server.endpoint, queryFn: serverApi.getEndpoint });
  const loaded = useLoadedModel();
  const tools = useQuery({
    queryKey: queryKeys.sysinfo.cliTools,
    queryFn: systemApi.detectCliTools,
    staleTime: Infinity,
  });
  const [active, setActive] = useState<CliTabId>("opencode");
  const [outcome, setOutcome] = useState<SetupOutcome | null>(null);

  const endpoint = endpointQuery.data ?? FALLBACK_ENDPOINT;
  const loadedName = loaded.data ?? null;
  const model = loadedName ? modelDisplayName(loadedName) : NO_MODEL;
  const tab = cliTabs.find((t) => t.id === active) ?? cliTabs[0];
  const preview = cliPreview(tab.id, endpoint, model);

  const setup = useMutation({
    mutationFn: ({ tool }: { tab: CliTabId; tool: SetupTool }) => runSetup(tool, endpoint, model),
    onMutate: () => setOutcome(null),
    onSuccess: (result, { tab: from, tool }) => setOutcome({ tab: from, tool, result }),
    onError: (error, { tab: from, tool }) => setOutcome({ tab: from, tool, error: errorText(error) }),
  });

  const installed = (name: string) => tools.data?.some((t) => t.name === name && t.installed) ?? false;
  const shown = outcome && outcome.tab === active ? outcome : null;

  const changeTab = (id: string) => {
    setActive(id as CliTabId);
    setOutcome(null);
  };

  const { copied, copy } = useCopied();

  return (
    <Card title="CLI Integration" data-testid="cli-integration">
      {tools.data && (
        <div className="mb-4 flex flex-wrap gap-2" aria-label="Detected tools">
          {tools.data.map((tool) => (
            <span
              key={tool.name}
              data-testid="cli-tool"
              data-installed={tool.installed}
              title={tool.path ?? "Not found on the search path"}
              className="inline-flex items-center gap-1.5 rounded-full border border-border bg-surface px-2.5 py-1 text-xs text-text"
            >
              <StatusDot tone={tool.installed ? "success" : "muted"} />
              {tool.name}
            </span>
          ))}
        </div>
      )}

      <TabBar tabs={cliTabs.map(({ id, label }) => ({ id, label }))} active={active} onChange={changeTab} />

      <div className="relative mt-3">
        <pre
          data-testid="cli-preview"
          className="max-h-80 overflow-auto rounded-lg border border-border bg-surface p-4 pr-20 font-mono text-xs leading-relaxed text-text"
        >
          {preview}
        </pre>
        <Button size="sm" className="absolute right-2 top-2" onClick={() => copy(preview)}>
          {copied ? "Copied" : "Copy"}
        </Button>
      </div>

      {tab.setup && loadedName && (
        <div className="mt-3">
          <Button
            variant="primary"
            disabled={setup.isPending}
            onClick={() => setup.mutate({ tab: tab.id, tool: tab.setup as SetupTool })}
          >
            {setupButtonLabel(tab, installed(tab.setup), model, setup.isPending)}
          </Button>
        </div>
      )}

      {shown?.result && (
        <div role="status" className="mt-3 rounded-lg border border-success/40 bg-success/10 px-4 py-3 text-sm text-text">
          <p className="font-medium text-success">{shown.tool} configured successfully</p>
          <p className="mt-1 break-all text-xs text-text-muted">
            Config written to <code className="font-mono text-text">{shown.result.path}</code>
          </p>
          {shown.result.backup_path && (
            <p className="mt-1 break-all text-xs text-text-muted">
              previous file kept as <code className="font-mono text-text">{shown.result.backup_path}</code>
            </p>
          )}
        </div>
      )}
      {shown?.error && (
        <div role="alert" className="mt-3 break-words rounded-lg border border-danger/40 bg-danger/10 px-4 py-3 text-sm text-danger">
          {shown.error}
        </div>
      )}

      {!loadedName && (
        <p className="mt-3 text-sm text-warning">Load a model above to generate configs and enable 1-click setup.</p>
      )}
    </Card>
  );
}
