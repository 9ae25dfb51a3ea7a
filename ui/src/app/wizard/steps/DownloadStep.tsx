import type { ActivePull } from "../../../server/download/DownloadProvider";
import { Button } from "../../../shared/components/Button";
import type { RecommendedModel } from "../wizardData";
import { Actions, type BackProp, Heading, Text } from "./parts";

function ProgressBar({ percent, done = false }: { percent: number; done?: boolean }) {
  return (
    <div className="h-1.5 w-full overflow-hidden rounded-full bg-surface-hover">
      <div className={`h-full rounded-full transition-[width] duration-300 ${done ? "bg-success" : "bg-primary"}`} style={{ width: `${percent}%` }} />
    </div>
  );
}

interface DownloadStepProps extends BackProp {
  model: RecommendedModel | null;
  /** The download this step started, while it runs. */
  pull: ActivePull | null;
  downloading: boolean;
  /** Whether any download runs (the provider takes one at a time). */
  isPulling: boolean;
  onDownload: () => void;
}

export function DownloadStep({ model, pull, downloading, isPulling, back, onDownload }: DownloadStepProps) {
  return (
    <div>
      <Heading>Download {model?.name}</Heading>
      <Text>Downloading {model?.size} from Hugging Face. This may take a few minutes depending on your internet connection.</Text>
      {downloading && pull && (
        <div data-testid="wizard-download" className="mt-4 space-y-1.5">
          <div className="flex items-baseline justify-between gap-3 text-xs">
            <span className="min-w-0 truncate text-text-muted">{pull.status}</span>
            <span className="shrink-0 font-mono text-text">{pull.percent}%</span>
          </div>
          <ProgressBar percent={pull.percent} done={pull.percent >= 100} />
          <div className="flex items-baseline justify-between gap-3 font-mono text-[11px] text-text-muted">
            <span>
              {pull.downloaded} / {pull.total}
            </span>
            <span>
              {pull.speed} — ETA {pull.eta}
            </span>
          </div>
        </div>
      )}
      <Actions back={back}>
        {!downloading && (
          <Button variant="primary" disabled={isPulling} onClick={onDownload}>
            Download
          </Button>
        )}
      </Actions>
    </div>
  );
}
