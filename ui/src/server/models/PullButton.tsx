import { Button } from "../../shared/components/Button";
import { focusAround } from "../../shared/focus";
import { COMPLETE_STATUS, useDownload } from "../download/DownloadProvider";
import { pullModelName } from "../download/downloadFigures";

/** Starts the download of one file of a repository, and shows its progress while it runs. */
export function PullButton({ repoId, filename }: { repoId: string; filename: string }) {
  const { activePull, isPulling, pull } = useDownload();

  if (activePull && activePull.modelName === pullModelName(filename)) {
    // Done once the file is in place, not when the last byte arrived.
    const done = activePull.status === COMPLETE_STATUS;
    return (
      <div data-testid="pull-progress" className="w-24 shrink-0">
        <div className="h-1 overflow-hidden rounded-full bg-surface-hover">
          <div className={`h-full rounded-full ${done ? "bg-success" : "bg-primary"}`} style={{ width: `${activePull.percent}%` }} />
        </div>
        <div className="mt-1 truncate text-center text-[11px] tabular-nums text-text-muted">
          {done ? <span className="text-success">Done!</span> : `${activePull.percent}% ${activePull.speed}`}
        </div>
      </div>
    );
  }

  return (
    <Button
      variant="primary"
      size="sm"
      className="w-24 shrink-0"
      disabled={isPulling}
      onClick={(event) => {
        // The button gives way to the progress: the keys stay with the card it is in.
        focusAround(event.currentTarget);
        pull(repoId, filename);
      }}
    >
      Pull
    </Button>
  );
}
