import { memo } from "react";
import { ContextMenuArea } from "../../shared/contextMenu";
import { copyText } from "../../shared/clipboard";
import { focusRing, openableProps } from "../../shared/focus";
import { formatCount } from "../../shared/format";
import type { SystemMemory } from "../../sysinfo/types";
import type { RegistryModel } from "../types";
import { baseModelOf, formatRelativeUpdated } from "./modelText";
import { VariantList } from "./VariantList";

export interface HfModelCardProps {
  model: RegistryModel;
  expanded: boolean;
  onToggle: (repoId: string) => void;
  memory: SystemMemory | undefined;
}

const badge = "shrink-0 rounded-md border border-border bg-surface px-1.5 py-0.5 text-[11px] text-text-muted";

/** One hub repository; a click unfolds its GGUF files. */
export const HfModelCard = memo(function HfModelCard({ model, expanded, onToggle, memory }: HfModelCardProps) {
  const baseModel = baseModelOf(model.tags);
  const updated = formatRelativeUpdated(model.updated);
  return (
    <ContextMenuArea
      items={[
        { label: "Copy Repo ID", onClick: () => void copyText(model.repo_id) },
        { label: "View Variants", onClick: () => onToggle(model.repo_id) },
      ]}
    >
      <article
        data-testid="hf-model-card"
        data-repo={model.repo_id}
        onClick={() => onToggle(model.repo_id)}
        {...openableProps(() => onToggle(model.repo_id), expanded)}
        style={expanded ? undefined : { height: 130 }}
        className={`flex cursor-pointer flex-col overflow-hidden rounded-xl border bg-surface-alt p-4 transition-colors hover:border-primary/60 ${focusRing} ${
          expanded ? "border-primary" : "border-border"
        }`}
      >
        <div className="flex min-h-0 items-start justify-between gap-3">
          <div className="min-w-0">
            <h3 className="truncate text-sm font-semibold text-text" title={model.repo_id}>
              {model.name}
            </h3>
            <p className={`mt-1 text-xs text-text-muted ${expanded ? "" : "line-clamp-2"}`}>{model.description}</p>
          </div>
          <div className="flex shrink-0 items-center gap-2 text-xs text-text-muted">
            {model.downloads > 0 && <span className="tabular-nums">{formatCount(model.downloads)} dl</span>}
            <span aria-hidden="true">{expanded ? "▲" : "▼"}</span>
          </div>
        </div>
        <div className="mt-auto flex items-center gap-1.5 pt-2">
          {model.tags.includes("text-generation") && <span className={badge}>Text Generation</span>}
          {baseModel && (
            <span className={`${badge} max-w-[160px] truncate`} title={baseModel}>
              {baseModel}
            </span>
          )}
          <span className={`${badge} border-primary/40 text-primary`}>GGUF</span>
          {updated && <span className="ml-auto shrink-0 pl-2 text-[11px] text-text-muted">{updated}</span>}
        </div>
        {expanded && <VariantList repoId={model.repo_id} memory={memory} />}
      </article>
    </ContextMenuArea>
  );
});
