import { Button } from "../../../shared/components/Button";
import { type UseCaseId, useCases } from "../wizardData";
import { Actions, type BackProp, choiceClass, Heading, Text } from "./parts";

interface UseCaseStepProps extends BackProp {
  useCase: UseCaseId | null;
  onChoose: (useCase: UseCaseId) => void;
  onNext: () => void;
}

export function UseCaseStep({ useCase, onChoose, back, onNext }: UseCaseStepProps) {
  return (
    <div>
      <Heading>What will you use your LLM for?</Heading>
      <Text>This helps us recommend the best model for you.</Text>
      <div className="mt-4 grid grid-cols-2 gap-3">
        {useCases.map((item) => (
          <button key={item.id} type="button" aria-pressed={useCase === item.id} className={choiceClass(useCase === item.id)} onClick={() => onChoose(item.id)}>
            <span className="font-mono text-base font-semibold text-primary">{item.icon}</span>
            <span className="mt-1 block text-sm font-medium text-text">{item.label}</span>
            <span className="mt-0.5 block text-xs text-text-muted">{item.description}</span>
          </button>
        ))}
      </div>
      <Actions back={back}>
        <Button variant="primary" disabled={!useCase} onClick={onNext}>
          Next
        </Button>
      </Actions>
    </div>
  );
}
