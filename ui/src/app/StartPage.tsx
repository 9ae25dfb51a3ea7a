import { appLogo } from "../shared/appLogo";
import { APP_DESCRIPTION, APP_NAME, APP_VERSION } from "../shared/appInfo";
import { errorText } from "../shared/bridge";
import { Button } from "../shared/components/Button";
import { Card } from "../shared/components/Card";
import { useServerConfig } from "../server/hooks";
import type { ServerConfig } from "../server/serverApi";

interface Field {
  label: string;
  hint: string;
  value: (config: ServerConfig) => string;
}

const fields: Field[] = [
  { label: "Port", hint: "Port llama-server listens on", value: (c) => String(c.port) },
  { label: "GPU layers", hint: "Model layers offloaded to the GPU", value: (c) => String(c.n_gpu_layers) },
  { label: "Context size", hint: "Tokens per context", value: (c) => String(c.ctx_size) },
  { label: "Flash attention", hint: "Fused attention kernels", value: (c) => (c.flash_attention ? "On" : "Off") },
  {
    label: "Parallel slots",
    hint: "Concurrent request slots",
    value: (c) => (c.n_parallel === null || c.n_parallel === undefined ? "Server default" : String(c.n_parallel)),
  },
  { label: "K cache type", hint: "Key cache precision", value: (c) => c.cache_type_k },
  { label: "V cache type", hint: "Value cache precision", value: (c) => c.cache_type_v },
];

function ConfigList({ config }: { config: ServerConfig }) {
  return (
    <dl data-testid="server-config" className="divide-y divide-border">
      {fields.map((field) => (
        <div key={field.label} className="flex items-center justify-between gap-6 py-3 first:pt-0 last:pb-0">
          <div className="min-w-0">
            <dt className="text-sm font-medium text-text">{field.label}</dt>
            <p className="mt-0.5 text-xs text-text-muted">{field.hint}</p>
          </div>
          <dd className="shrink-0 rounded-md border border-border bg-surface px-2.5 py-1 font-mono text-[13px] text-text">
            {field.value(config)}
          </dd>
        </div>
      ))}
    </dl>
  );
}

function ConfigSkeleton() {
  return (
    <div className="divide-y divide-border" aria-busy="true" aria-label="Loading configuration">
      {fields.map((field) => (
        <div key={field.label} className="flex items-center justify-between gap-6 py-3 first:pt-0 last:pb-0">
          <div className="space-y-1.5">
            <div className="h-3.5 w-28 animate-pulse rounded bg-surface-hover" />
            <div className="h-3 w-44 animate-pulse rounded bg-surface-hover/60" />
          </div>
          <div className="h-7 w-16 animate-pulse rounded-md bg-surface-hover" />
        </div>
      ))}
    </div>
  );
}

export function StartPage() {
  const config = useServerConfig();

  return (
    <div className="mx-auto w-full max-w-3xl px-8 py-10">
      <header className="flex items-center gap-4">
        <img src={appLogo} alt="" width={48} height={48} className="h-12 w-12 rounded-xl shadow-lg shadow-black/20" />
        <div className="min-w-0">
          <div className="flex items-baseline gap-3">
            <h1 className="text-2xl font-semibold tracking-tight">{APP_NAME}</h1>
            <span className="rounded-full border border-border bg-surface-alt px-2 py-0.5 font-mono text-[11px] text-text-muted">
              <span className="sr-only">Version </span>
              <span data-testid="app-version">{APP_VERSION}</span>
            </span>
          </div>
          <p className="mt-0.5 text-sm text-text-muted">{APP_DESCRIPTION}</p>
        </div>
      </header>

      <Card
        className="mt-8"
        title="Server configuration"
        description="Launch settings used the next time llama-server starts"
        actions={
          config.isError ? (
            <Button size="sm" onClick={() => void config.refetch()}>
              Retry
            </Button>
          ) : null
        }
      >
        {config.isPending ? (
          <ConfigSkeleton />
        ) : config.isError ? (
          <div role="alert" className="flex items-start gap-3 rounded-lg border border-danger/30 bg-danger/10 px-4 py-3">
            <span className="mt-1.5 h-2 w-2 shrink-0 rounded-full bg-danger" aria-hidden="true" />
            <div className="min-w-0">
              <p className="text-sm font-medium text-text">Could not read the server configuration</p>
              <p data-testid="error" className="mt-1 break-words font-mono text-xs text-danger">
                {errorText(config.error)}
              </p>
            </div>
          </div>
        ) : (
          <ConfigList config={config.data} />
        )}
      </Card>
    </div>
  );
}
