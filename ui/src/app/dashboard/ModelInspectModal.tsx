import { DetailRow } from "../../shared/components/DetailRow";
import { Modal } from "../../shared/components/Modal";
import { formatBytes, formatDate } from "../../shared/format";
import { modelDisplayName } from "../../server/modelDisplayName";
import type { ModelInfo } from "../../server/types";

/** The facts of one local model file. Only its close button closes it. */
export function ModelInspectModal({ model, onClose }: { model: ModelInfo; onClose: () => void }) {
  const details = model.details;
  return (
    <Modal title={modelDisplayName(model.name)} onClose={onClose} width={560} dismissible={false} className="max-h-[70vh]">
      <div className="grid grid-cols-2 gap-x-6 gap-y-4">
        <DetailRow label="Size" value={formatBytes(model.size)} />
        <DetailRow label="Family" value={details?.family || "Unknown"} />
        <DetailRow label="Parameters" value={details?.parameter_size || "Unknown"} />
        <DetailRow label="Quantization" value={details?.quantization_level || "Unknown"} />
        <DetailRow label="Format" value={details?.format || "GGUF"} />
        <DetailRow label="Last Modified" value={formatDate(model.modified_at)} />
      </div>
    </Modal>
  );
}
