import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { useSystemMemory } from "../sysinfo/hooks";
import { errorText } from "../shared/bridge";
import { Button } from "../shared/components/Button";
import { Card } from "../shared/components/Card";
import { NumberInput } from "../shared/components/NumberInput";
import { StatusDot } from "../shared/components/StatusDot";
import { ToggleSwitch } from "../shared/components/ToggleSwitch";
import { queryKeys } from "../shared/queryKeys";
import { useKeepFocus } from "../shared/focus";
import { useCopied } from "../shared/useCopied";
import { autoServerConfig } from "./autoServerConfig";
import { useLoadedModel, useLoadModel, useLocalModels, useServerHealth, useUnloadModel } from "./hooks";
import { InferenceSettingsPanel } from "./InferenceSettingsPanel";
import { installerApi } from "./installerApi";
import { modelDisplayName } from "./modelDisplayName";
import { serverApi } from "./serverApi";
import { serverStatusLook, useServerStatus } from "./serverStatus";
import {
  cacheTypes,
  contextTileText,
  ctxSizeFromField,
  gpuLayersFromField,
  gpuTileText,
  parallelFromField,
  portFromField,
} from "./serverSettings";
import { readShowAdvanced, writeShowAdvanced } from "../shared/showAdvanced";
import type { ServerConfig } from "./types";

function Tile({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-lg border border-border bg-surface px-4 py-3">
      <div className="text-xs text-text-muted">{label}</div>
      <div className="mt-1 font-mono text-sm text-text">{value}</div>
    </div>
  );
}

function Setting({ label, help, children }: { label: string; help?: string; children: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div>
      <label htmlFor={id} className="text-sm font-medium text-text">
        {label}
      </label>
      <div className="mt-1.5">{children(id)}</div>
      {help && <p className="mt-1 text-xs text-text-muted">{help}</p>}
    </div>
  );
}

const selectClass =
  "h-9 w-full rounded-md border border-border bg-surface px-2.5 text-sm text-text focus:border-primary focus:outline-none focus:ring-2 focus:ring-primary/25 disabled:opacity-50";

function AdvancedSettings({ config, change }: { config: ServerConfig; change: (fields: Partial<ServerConfig>) => void }) {
  return (
    <div className="grid gap-5 sm:grid-cols-2">
      <Setting label="Context Size" help="Max context window. Larger = more memory.">
        {(id) => (
          <div className="flex items-center gap-2">
            <NumberInput
              id={id}
              min={512}
              max={131072}
              step={512}
              value={config.ctx_size}
              read={ctxSizeFromField}
              onValue={(ctx_size) => change({ ctx_size })}
            />
            <span className="text-xs text-text-muted">tokens</span>
          </div>
        )}
      </Setting>
      <Setting label="GPU Layers" help="Layers offloaded to GPU. 99 = all.">
        {(id) => (
          <NumberInput
            id={id}
            min={-1}
            max={999}
            value={config.n_gpu_layers}
            read={gpuLayersFromField}
            onValue={(n_gpu_layers) => change({ n_gpu_layers })}
          />
        )}
      </Setting>
      <Setting label="Port">
        {(id) => (
          <NumberInput
            id={id}
            min={1}
            max={65535}
            value={config.port}
            read={portFromField}
            onValue={(port) => change({ port })}
          />
        )}
      </Setting>
      <Setting label="Parallel Requests">
        {(id) => (
          <NumberInput
            id={id}
            min={1}
            max={16}
            placeholder="1"
            value={config.n_parallel}
            read={parallelFromField}
            onValue={(n_parallel) => change({ n_parallel })}
          />
        )}
      </Setting>
      <Setting label="KV Cache (Keys)">
        {(id) => (
          <select id={id} className={selectClass} value={config.cache_type_k} onChange={(e) => change({ cache_type_k: e.target.value })}>
            {cacheTypes.map((t) => (
              <option key={t.value} value={t.value}>
                {t.label}
              </option>
            ))}
          </select>
        )}
      </Setting>
      <Setting label="KV Cache (Values)" help="Quantized KV cache uses less memory, allowing larger context.">
        {(id) => (
          <select id={id} className={selectClass} value={config.cache_type_v} onChange={(e) => change({ cache_type_v: e.target.value })}>
            {cacheTypes.map((t) => (
              <option key={t.value} value={t.value}>
                {t.label}
              </option>
            ))}
          </select>
        )}
      </Setting>
      <div className="sm:col-span-2">
        <div className="flex items-center gap-3">
          <ToggleSwitch
            label="Flash Attention"
            checked={config.flash_attention}
            onChange={(on) => change({ flash_attention: on })}
          />
          <span className="text-sm font-medium text-text">Flash Attention</span>
        </div>
        <p className="mt-1 text-xs text-text-muted">Faster attention. Required for quantized KV cache.</p>
      </div>
    </div>
  );
}

/** Status, start and stop, the model to load and the server's launch settings. */
export function ServerControlPanel() {
  const client = useQueryClient();
  const health = useServerHealth();
  const models = useLocalModels();
  const loaded = useLoadedModel();
  const configQuery = useQuery({ queryKey: queryKeys.server.config, queryFn: serverApi.getConfig });
  const endpoint = useQuery({ queryKey: queryKeys.server.endpoint, queryFn: serverApi.getEndpoint });
  const memory = useSystemMemory();
  const load = useLoadModel();
  const unload = useUnloadModel();

  const [selected, setSelected] = useState("");
  const [stopping, setStopping] = useState(false);
  const [advanced, setAdvanced] = useState(readShowAdvanced);
  const [working, setWorking] = useState<ServerConfig | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [stopError, setStopError] = useState<string | null>(null);
  const saveCount = useRef(0);

  const modelList = models.data ?? [];
  useEffect(() => {
    if (modelList.length > 0 && !selected) setSelected(modelList[0].name);
  }, [modelList, selected]);

  useEffect(() => {
    if (configQuery.data && !working) setWorking(configQuery.data);
  }, [configQuery.data, working]);

  const config = working ?? configQuery.data ?? null;

  const change = (fields: Partial<ServerConfig>) => {
    if (!working) return;
    const merged = { ...working, ...fields };
    setWorking(merged);
    setSaveError(null);
    const save = ++saveCount.current;
    serverApi.setConfig(merged).then(
      () => client.invalidateQueries({ queryKey: queryKeys.server.config }),
      async (reason) => {
        // Only the latest save speaks; an earlier one's failure is overtaken by it.
        if (save !== saveCount.current) return;
        setSaveError(errorText(reason));
        // Show what the core really holds, not the refused values.
        try {
          setWorking(await client.fetchQuery({ queryKey: queryKeys.server.config, queryFn: serverApi.getConfig, staleTime: 0 }));
        } catch {
          setWorking(null);
        }
      },
    );
  };

  // Whether the process runs is read only while the server does not answer, and not its memory, which
  // changes with nearly every poll: the panel (and the settings fields in it) is not drawn again for a
  // figure it does not show.
  const { status } = useServerStatus();
  const running = status === "running";
  const loadingModel = status === "loading";
  const unanswering = status === "unanswering";
  const active = running || loadingModel;
  const loadedName = loaded.data ?? null;
  const selectedLoaded = !!loadedName && loadedName === selected;

  const stop = async () => {
    setStopping(true);
    setStopError(null);
    try {
      await installerApi.stop();
      await Promise.all([
        client.invalidateQueries({ queryKey: queryKeys.server.all }),
        client.invalidateQueries({ queryKey: queryKeys.llm.memory }),
      ]);
    } catch (reason) {
      setStopError(`Failed to stop server: ${errorText(reason)}`);
    } finally {
      setStopping(false);
    }
  };

  const startOrUnload = () => {
    setActionError(null);
    const onError = (reason: unknown) => setActionError(errorText(reason));
    if (selectedLoaded) unload.mutate(undefined, { onError });
    else load.mutate(selected, { onError });
  };

  const endpointText = endpoint.data ? `${endpoint.data}/v1` : `http://localhost:${working?.port ?? 8080}/v1`;
  const { copied, copy } = useCopied();
  const selectedSize = modelList.find((m) => m.name === selected)?.size ?? 0;
  const systemMemory = memory.data;
  const busy = load.isPending || unload.isPending;
  // The button is disabled while the server starts or stops, then offers the opposite: it keeps the keys.
  const loadRow = useRef<HTMLDivElement>(null);
  useKeepFocus(loadRow, [busy, selectedLoaded], "[data-load-action]");

  return (
    <div className="space-y-5">
      <Card data-testid="server-status-card">
        <div className="flex flex-wrap items-center justify-between gap-4">
          <div className="flex min-w-0 items-center gap-3">
            {/* Only a model being loaded breathes: a server steadily running holds a steady light. */}
            <StatusDot tone={serverStatusLook[status].tone} pulse={serverStatusLook[status].pulse} className="h-2.5 w-2.5" />
            <span data-testid="server-state" className="min-w-0 truncate text-sm font-semibold text-text">
              {serverStatusLook[status].text}
              {active && loadedName && <span className="font-normal text-text-muted"> — {modelDisplayName(loadedName)}</span>}
            </span>
          </div>
          {(active || unanswering) && (
            <Button variant="danger" disabled={stopping} onClick={() => void stop()}>
              {stopping ? "Stopping..." : "Stop Server"}
            </Button>
          )}
        </div>
        {unanswering && (
          <p data-testid="server-not-answering" className="mt-3 break-words text-sm text-text-muted">
            The llama-server process is running but does not answer its health check
            {health.data?.error ? ` (${health.data.error})` : ""}. Stop it to start again.
          </p>
        )}
        {stopError && (
          <p role="alert" className="mt-3 break-words text-sm text-danger">
            {stopError}
          </p>
        )}
        {running && (
          <div className="mt-4 flex items-center gap-2 rounded-lg border border-border bg-surface px-3 py-2">
            <code data-testid="server-endpoint" className="min-w-0 flex-1 truncate font-mono text-xs text-text">
              {endpointText}
            </code>
            <Button size="sm" onClick={() => copy(endpointText)}>
              {copied ? "Copied" : "Copy"}
            </Button>
          </div>
        )}
      </Card>

      <Card title="Load Model" data-testid="load-model-card">
        <Setting label="Model">
          {(id) => (
            <div ref={loadRow} className="flex flex-wrap items-center gap-3">
              <select
                id={id}
                className={`${selectClass} min-w-0 flex-1`}
                value={selected}
                disabled={load.isPending}
                onChange={(e) => setSelected(e.target.value)}
              >
                <option value="">Select model...</option>
                {modelList.map((m) => (
                  <option key={m.name} value={m.name}>
                    {modelDisplayName(m.name)}
                  </option>
                ))}
              </select>
              {selected && (
                <Button data-load-action variant={selectedLoaded ? "danger" : "primary"} disabled={busy} onClick={startOrUnload}>
                  {load.isPending ? "Starting..." : unload.isPending ? "Stopping..." : selectedLoaded ? "Unload" : "Start Server"}
                </Button>
              )}
            </div>
          )}
        </Setting>
        {actionError && (
          <p role="alert" className="mt-3 break-words text-sm text-danger">
            {actionError}
          </p>
        )}

        {selected && <InferenceSettingsPanel model={selected} />}

        {config && (
          <section data-testid="server-settings" className="mt-5 border-t border-border pt-5">
            <div className="flex items-center justify-between gap-4">
              <h3 className="text-sm font-semibold text-text">Server Settings</h3>
              <Button
                size="sm"
                variant="ghost"
                onClick={() => {
                  writeShowAdvanced(!advanced);
                  setAdvanced(!advanced);
                }}
              >
                {advanced ? "Hide advanced" : "Show advanced"}
              </Button>
            </div>
            <div className="mt-4">
              {advanced ? (
                <AdvancedSettings config={config} change={change} />
              ) : (
                <>
                  <div className="grid gap-3 sm:grid-cols-3">
                    <Tile label="Context" value={contextTileText(config.ctx_size)} />
                    <Tile label="GPU" value={gpuTileText(config.n_gpu_layers)} />
                    <Tile label="Port" value={String(config.port)} />
                  </div>
                  {selected && systemMemory && (
                    <button
                      type="button"
                      className="mt-3 text-sm font-medium text-primary hover:underline"
                      onClick={() => change(autoServerConfig(selectedSize, systemMemory))}
                    >
                      Auto-optimize for my hardware
                    </button>
                  )}
                </>
              )}
            </div>
            {saveError && (
              <p role="alert" className="mt-3 break-words text-sm text-danger">
                Could not save: {saveError}
              </p>
            )}
            {active && <p className="mt-3 text-xs text-warning">Settings take effect on next model load.</p>}
          </section>
        )}
      </Card>
    </div>
  );
}
