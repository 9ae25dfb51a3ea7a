import { Button } from "../../../shared/components/Button";
import { StatusDot } from "../../../shared/components/StatusDot";
import { Actions, type BackProp, Heading, Text } from "./parts";

interface TestStepProps extends BackProp {
  testing: boolean;
  /** The model's answer to the test message, once it came. */
  reply: string | null;
  onRun: () => void;
  onNext: () => void;
}

export function TestStep({ testing, reply, back, onRun, onNext }: TestStepProps) {
  return (
    <div>
      <Heading>Test Your LLM</Heading>
      <Text>Let's make sure everything works. We'll send a quick test message.</Text>
      {testing && (
        <p className="mt-4 flex items-center gap-2 text-sm text-text-muted">
          <StatusDot tone="primary" pulse />
          Waiting for response...
        </p>
      )}
      {reply !== null && (
        <div className="mt-4 rounded-lg border border-success/30 bg-success/10 px-3 py-2.5">
          <p className="text-sm font-semibold text-success">LLM responded successfully!</p>
          <p data-testid="wizard-test-reply" className="mt-1 max-h-40 overflow-y-auto whitespace-pre-wrap break-words text-sm text-text">
            {reply}
          </p>
        </div>
      )}
      <Actions back={back}>
        {reply === null ? (
          <Button variant="primary" disabled={testing} onClick={onRun}>
            {testing ? "Testing..." : "Run Test"}
          </Button>
        ) : (
          <Button variant="primary" onClick={onNext}>
            Continue
          </Button>
        )}
      </Actions>
    </div>
  );
}
