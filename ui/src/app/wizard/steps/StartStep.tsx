import { Button } from "../../../shared/components/Button";
import { StatusDot } from "../../../shared/components/StatusDot";
import type { RecommendedModel } from "../wizardData";
import { Actions, type BackProp, Heading, Text } from "./parts";

interface StartStepProps extends BackProp {
  model: RecommendedModel | null;
  starting: boolean;
  connected: boolean;
  onStart: () => void;
  onNext: () => void;
}

export function StartStep({ model, starting, connected, back, onStart, onNext }: StartStepProps) {
  return (
    <div>
      <Heading>Start the Server</Heading>
      <Text>
        Your model is ready. Let's load <strong className="text-text">{model?.name}</strong> into memory and start the inference server.
      </Text>
      {starting && (
        <p className="mt-4 flex items-center gap-2 text-sm text-text-muted">
          <StatusDot tone="warning" pulse />
          Loading model into memory... this may take a moment.
        </p>
      )}
      {connected && (
        <p className="mt-4 rounded-lg border border-success/30 bg-success/10 px-3 py-2 text-sm font-medium text-success">Server is running!</p>
      )}
      <Actions back={back}>
        <div className="flex gap-2">
          <Button variant="primary" disabled={starting || connected} onClick={onStart}>
            {starting ? "Starting..." : connected ? "Running" : "Start Server"}
          </Button>
          {connected && <Button onClick={onNext}>Continue</Button>}
        </div>
      </Actions>
    </div>
  );
}
