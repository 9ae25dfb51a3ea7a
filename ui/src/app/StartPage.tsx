import appLogo from "../shared/assets/app-logo.svg";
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
  { label: "Port", hint: "HTTP port of llama-server", value: (c) => String(c.port) },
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

function ConfigGrid({ config }: { config: ServerConfig }) {
  return (
    <dl data-testid="server-config" className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3">
      {fields.map((field) => (
        <div key={field.label} className="rounded-lg border border-border bg-surface px-4 py-3">
          <dt className="text-xs font-medium text-text-muted">{field.label}</dt>
          <dd className="mt-1 font-mono text-lg font-medium text-text">{field.value(config)}</dd>
          <p className="mt-0.5 text-[11px] text-text-muted/80">{field.hint}</p>
        </div>
      ))}
    </dl>
  );
}

function ConfigSkeleton() {
  return (
    <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3" aria-busy="true" aria-label="Loading configuration">
      {fields.map((field) => (
        <div key={field.label} className="h-[86px] animate-pulse rounded-lg border border-border bg-surface" />
      ))}
    </div>
  );
}

export function StartPage() {
  const config = useServerConfig();

  return (
    <div className="mx-auto w-full max-w-5xl px-8 py-10">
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
          <ConfigGrid config={config.data} />
        )}
      </Card>
    </div>
  );
}
