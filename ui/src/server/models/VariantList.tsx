import { useQuery } from "@tanstack/react-query";
import { WindowedList } from "../../shared/components/WindowedList";
import { formatBytes } from "../../shared/format";
import { queryKeys } from "../../shared/queryKeys";
import type { SystemMemory } from "../../sysinfo/types";
import { registryApi } from "../registryApi";
import type { ModelVariant } from "../types";
import { estimateMemoryFit, fitDotColors, fitTextColors } from "./memoryFit";
import { PullButton } from "./PullButton";

/** "GPU Memory: 8.0 GB" or "Unified Memory: ..."; empty without a GPU figure. */
export function gpuMemoryText(memory: SystemMemory | undefined): string {
  if (!memory || !(memory.gpu_memory > 0)) return "";
  return `${memory.unified_memory ? "Unified" : "GPU"} Memory: ${formatBytes(memory.gpu_memory)}`;
}

/** A file row's height in pixels until it is measured. */
const ROW_HEIGHT = 41;
const variantKey = (variant: ModelVariant) => variant.filename;

/** The GGUF files of one repository with their memory fit and a Pull button each. */
export function VariantList({ repoId, memory }: { repoId: string; memory: SystemMemory | undefined }) {
  const variants = useQuery({ queryKey: queryKeys.registry.variants(repoId), queryFn: () => registryApi.modelVariants(repoId) });
  const memoryText = gpuMemoryText(memory);

  let body;
  if (variants.isPending) body = <p className="py-2 text-xs text-text-muted">Loading variants...</p>;
  else if (variants.isError || variants.data.length === 0) body = <p className="py-2 text-xs text-text-muted">No GGUF variants found in this repository.</p>;
  else {
    // A repository may list any number of files: only the rows near the view of the box are drawn. The list
    // finds the box as its scrolling ancestor once both are in the page (a ref to the box is set only after
    // the list's first layout, which would have it draw every row once in plain flow).
    body = (
      <div className="max-h-64 overflow-y-auto">
        <WindowedList
          role="list"
          items={variants.data}
          itemKey={variantKey}
          estimateSize={ROW_HEIGHT}
          renderItem={(variant, index) => {
            const size = formatBytes(variant.size);
            const { fit, label } = estimateMemoryFit(size, memory);
            return (
              <div data-testid="variant" className={`flex items-center gap-3 py-2 ${index > 0 ? "border-t border-border" : ""}`}>
                {label ? <span title={label} className={`h-2 w-2 shrink-0 rounded-full ${fitDotColors[fit]}`} /> : <span className="w-2 shrink-0" />}
                <span className="shrink-0 rounded bg-primary/15 px-1.5 py-0.5 font-mono text-[11px] font-medium text-primary">{variant.quantization}</span>
                <span className="w-16 shrink-0 text-xs tabular-nums text-text">{size}</span>
                <span className="min-w-0 flex-1 font-mono text-[11px] text-text-muted [overflow-wrap:anywhere]" title={variant.filename}>
                  {variant.filename}
                </span>
                {label && <span className={`shrink-0 text-[11px] ${fitTextColors[fit]}`}>{label}</span>}
                <PullButton repoId={repoId} filename={variant.filename} />
              </div>
            );
          }}
        />
      </div>
    );
  }

  return (
    // Clicks in the list stay here, so they do not fold the card.
    <div className="mt-3 cursor-default border-t border-border pt-3" onClick={(event) => event.stopPropagation()}>
      <div className="mb-1 flex items-center justify-between gap-3">
        <h3 className="text-xs font-semibold text-text">Available Variants</h3>
        {memoryText && <span className="text-[11px] text-text-muted">{memoryText}</span>}
      </div>
      {body}
    </div>
  );
}
