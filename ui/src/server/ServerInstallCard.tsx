import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { errorText } from "../shared/bridge";
import { Button } from "../shared/components/Button";
import { Card } from "../shared/components/Card";
import { StatusDot } from "../shared/components/StatusDot";
import { pollIntervals, queryKeys } from "../shared/queryKeys";
import { installerApi } from "./installerApi";
import { installWithProgress } from "./installWithProgress";
import type { InstallProgress } from "./types";

/** A status line and a bar that fills to the percent. */
export function InstallProgressBar({ progress }: { progress: InstallProgress }) {
  return (
    <div data-testid="install-progress" className="space-y-1.5">
      <p className="text-xs text-text-muted">{progress.status}</p>
      <div className="h-1.5 w-full overflow-hidden rounded-full bg-surface-hover">
        <div className="h-full rounded-full bg-primary transition-[width] duration-300" style={{ width: `${progress.percent}%` }} />
      </div>
    </div>
  );
}

/** Whether llama-server is installed and running, and its installation with live progress. */
export function ServerInstallCard() {
  const client = useQueryClient();
  const status = useQuery({
    queryKey: queryKeys.server.installStatus,
    queryFn: installerApi.status,
    refetchInterval: pollIntervals.installStatus,
  });
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  const [error, setError] = useState<string | null>(null);

  const install = async () => {
    setInstalling(true);
    setError(null);
    setProgress({ status: "Starting...", percent: 0 });
    try {
      const path = await installWithProgress(setProgress);
      setProgress({ status: `Installed to ${path}`, percent: 100 });
      void client.invalidateQueries({ queryKey: queryKeys.server.installStatus });
    } catch (reason) {
      setError(errorText(reason));
      setProgress(null);
    } finally {
      setInstalling(false);
    }
  };

  return (
    <Card title="llama-server Installation">
      {status.isPending ? (
        <p className="text-sm text-text-muted">Checking llama-server installation...</p>
      ) : (
        <div className="space-y-3">
          <div className="flex min-w-0 items-center gap-2 text-sm">
            <StatusDot tone={status.data?.installed ? "success" : "muted"} />
            <span className="shrink-0 text-text-muted">Local install (~/.kestrune):</span>
            <span className="min-w-0 truncate font-mono text-xs text-text" title={status.data?.local_path ?? undefined}>
              {status.data?.installed ? status.data.local_path : "Not installed"}
            </span>
          </div>
          <div className="flex items-center gap-2 text-sm">
            <StatusDot tone={status.data?.running ? "success" : "danger"} />
            <span className="text-text-muted">Server:</span>
            <span className="text-text">{status.data?.running ? "Running" : "Not running"}</span>
          </div>
          {!status.data?.installed && (
            <div>
              <Button variant="primary" className="w-full" disabled={installing} onClick={() => void install()}>
                {installing ? "Installing..." : "Download & Install llama-server"}
              </Button>
              <p className="mt-1.5 text-xs text-text-muted">Downloads llama-server from llama.cpp releases to ~/.kestrune/</p>
            </div>
          )}
          {status.data?.installed && !status.data.running && (
            <p className="text-sm text-text-muted">
              Server is installed but not running. Go to <span className="text-primary">Local Server</span> and load a model to start
              it.
            </p>
          )}
          {progress && <InstallProgressBar progress={progress} />}
          {error && <p className="break-words text-sm text-danger">{error}</p>}
        </div>
      )}
    </Card>
  );
}
