import { Button } from "../../../shared/components/Button";
import type { RecommendedModel } from "../wizardData";
import { Actions, type BackProp, choiceClass, Heading, Text } from "./parts";

interface ModelStepProps extends BackProp {
  ram: number;
  offered: RecommendedModel[];
  selected: RecommendedModel | null;
  onSelect: (model: RecommendedModel) => void;
  onNext: () => void;
}

export function ModelStep({ ram, offered, selected, onSelect, back, onNext }: ModelStepProps) {
  return (
    <div>
      <Heading>Choose your model</Heading>
      <Text>Based on your {ram} GB RAM, here are the best options. We recommend the first one.</Text>
      <div className="mt-4 space-y-2">
        {offered.map((model) => (
          <button
            key={model.filename}
            type="button"
            aria-pressed={selected?.filename === model.filename}
            className={choiceClass(selected?.filename === model.filename)}
            onClick={() => onSelect(model)}
          >
            <span className="flex items-baseline justify-between gap-3">
              <span className="text-sm font-medium text-text">{model.name}</span>
              <span className="shrink-0 font-mono text-xs text-text-muted">{model.size}</span>
            </span>
            <span className="mt-0.5 block text-xs text-text-muted">{model.description}</span>
            <span className="mt-1 block text-[11px] text-text-muted/80">Requires ~{model.minRamGB} GB RAM</span>
          </button>
        ))}
      </div>
      <Actions back={back}>
        <Button variant="primary" disabled={!selected} onClick={onNext}>
          Next
        </Button>
      </Actions>
    </div>
  );
}
