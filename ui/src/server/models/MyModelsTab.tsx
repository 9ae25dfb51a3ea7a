import { useRef, useState, type MouseEvent } from "react";
import { ContextMenuArea, useContextMenu, type ContextMenuItem } from "../../shared/contextMenu";
import { copyText } from "../../shared/clipboard";
import { Button } from "../../shared/components/Button";
import { WindowedList } from "../../shared/components/WindowedList";
import { useInlinePanelKeys } from "../../shared/focus";
import { formatBytes } from "../../shared/format";
import { useDeleteModel, useLocalModels } from "../hooks";
import { modelDisplayName } from "../modelDisplayName";
import type { ModelInfo } from "../types";
import { formatDateTime } from "./modelText";

/** Opens a row's menu at the button's right edge and top. */
export function ModelKebabButton({ items, label }: { items: () => ContextMenuItem[]; label: string }) {
  const menu = useContextMenu();
  const open = (event: MouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    const rect = event.currentTarget.getBoundingClientRect();
    menu.show(rect.right, rect.top, items(), { keyboard: event.detail === 0 });
  };
  return (
    <button
      type="button"
      aria-label={label}
      onClick={open}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
      className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-text-muted transition-colors hover:bg-surface-hover hover:text-text"
    >
      <svg viewBox="0 0 16 16" className="h-4 w-4" fill="currentColor" aria-hidden="true">
        <circle cx="8" cy="3" r="1.4" />
        <circle cx="8" cy="8" r="1.4" />
        <circle cx="8" cy="13" r="1.4" />
      </svg>
    </button>
  );
}

function Tile({ label, value }: { label: string; value: string }) {
  return (
    <div className="min-w-0 rounded-lg border border-border bg-surface px-3 py-2">
      <div className="text-[11px] text-text-muted">{label}</div>
      <div className="truncate text-sm text-text" title={value}>
        {value}
      </div>
    </div>
  );
}

/** The figures of one local model. */
export function ModelDetailsPanel({ model, onClose }: { model: ModelInfo; onClose: () => void }) {
  const details = model.details;
  const panel = useRef<HTMLDivElement>(null);
  useInlinePanelKeys(panel, onClose);
  return (
    <div ref={panel} data-testid="model-details" className="mt-3 border-t border-border pt-3" onClick={(event) => event.stopPropagation()}>
      <div className="grid grid-cols-2 gap-2 lg:grid-cols-3">
        <Tile label="Size" value={formatBytes(model.size)} />
        <Tile label="Family" value={details?.family || "Unknown"} />
        <Tile label="Parameters" value={details?.parameter_size || "Unknown"} />
        <Tile label="Quantization" value={details?.quantization_level || "Unknown"} />
        <Tile label="Format" value={details?.format || "GGUF"} />
        <Tile label="Last Modified" value={formatDateTime(model.modified_at)} />
      </div>
      <div className="mt-3 flex justify-end">
        <Button size="sm" onClick={onClose}>
          Close
        </Button>
      </div>
    </div>
  );
}

/** Asks before a model file is deleted; stays open when the deletion fails. */
export function InlineDeleteConfirm({ name, onDone, onCancel }: { name: string; onDone: () => void; onCancel: () => void }) {
  const remove = useDeleteModel();
  const confirm = () =>
    remove.mutate(name, {
      onSuccess: onDone,
      onError: (error) => console.error("Failed to delete:", error),
    });
  const panel = useRef<HTMLDivElement>(null);
  useInlinePanelKeys(panel, onCancel);
  return (
    <div ref={panel} data-testid="delete-confirm" className="mt-3 rounded-lg border border-danger/40 bg-danger/10 p-3" onClick={(event) => event.stopPropagation()}>
      <p className="break-words text-sm font-medium text-text">Delete {name}?</p>
      <p className="mt-1 text-xs text-text-muted">
        This will permanently remove the model and all its files from your machine. This action cannot be undone.
      </p>
      <div className="mt-3 flex gap-2">
        <Button size="sm" className="bg-danger text-white hover:bg-danger/85" disabled={remove.isPending} onClick={confirm}>
          Delete Permanently
        </Button>
        <Button size="sm" onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </div>
  );
}

/** A folded row's height and the space between rows, in pixels. */
const ROW_HEIGHT = 62;
const ROW_GAP = 8;

const modelName = (model: ModelInfo) => model.name;

/** The model files of the models folder, with their details and deletion. */
export function MyModelsTab() {
  const models = useLocalModels();
  const [inspected, setInspected] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);

  if (models.isPending) return <p className="py-10 text-center text-sm text-text-muted">Loading models...</p>;
  const list = models.data ?? [];
  if (list.length === 0) {
    return <p className="py-10 text-center text-sm text-text-muted">No models found. Download a model from the Browse tab to get started.</p>;
  }

  const menuOf = (model: ModelInfo) => (): ContextMenuItem[] => [
    {
      label: "Inspect",
      onClick: () => {
        setConfirming(null);
        setInspected((current) => (current === model.name ? null : model.name));
      },
    },
    { label: "Copy Name", onClick: () => void copyText(model.name) },
    { separator: true },
    {
      label: "Delete",
      danger: true,
      onClick: () => {
        setInspected(null);
        setConfirming(model.name);
      },
    },
  ];

  return (
    <WindowedList
      role="list"
      items={list}
      itemKey={modelName}
      estimateSize={ROW_HEIGHT}
      gap={ROW_GAP}
      renderItem={(model) => {
        const open = inspected === model.name || confirming === model.name;
        const details = model.details;
        const facts = [formatBytes(model.size), details?.parameter_size, details?.quantization_level, details?.family].filter(Boolean);
        const items = menuOf(model);
        return (
          <ContextMenuArea
            items={items}
            className={`rounded-xl border bg-surface-alt px-4 py-3 transition-colors ${open ? "border-primary" : "border-border"}`}
          >
            <div data-testid="local-model" data-name={model.name} className="flex items-center gap-3">
              <div className="min-w-0 flex-1">
                <div className="truncate text-sm font-medium text-text" title={model.name}>
                  {modelDisplayName(model.name)}
                </div>
                <div className="mt-0.5 truncate text-xs text-text-muted">{facts.join(" · ")}</div>
              </div>
              <ModelKebabButton items={items} label={`Actions for ${model.name}`} />
            </div>
            {inspected === model.name && <ModelDetailsPanel model={model} onClose={() => setInspected(null)} />}
            {confirming === model.name && (
              <InlineDeleteConfirm
                name={model.name}
                onCancel={() => setConfirming(null)}
                onDone={() => {
                  setConfirming(null);
                  setInspected((current) => (current === model.name ? null : current));
                }}
              />
            )}
          </ContextMenuArea>
        );
      }}
    />
  );
}
