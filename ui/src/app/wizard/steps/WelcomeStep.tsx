import { Button } from "../../../shared/components/Button";
import type { SystemMemory } from "../../../sysinfo/types";
import { ramGB } from "../wizardData";
import { wizardLogo } from "../wizardLogo";
import { Heading, Text } from "./parts";

const GiB = 1024 ** 3;

function MemoryBox({ memory }: { memory: SystemMemory }) {
  const ram = ramGB(memory);
  if (memory.gpu_memory > 0) {
    return (
      <>
        <strong className="text-text">
          {Math.round(memory.gpu_memory / GiB)} GB {memory.unified_memory ? "unified" : "GPU"} memory
        </strong>
        {memory.unified_memory ? " (Apple Silicon)" : ` · ${ram} GB system RAM`}
      </>
    );
  }
  return (
    <>
      <strong className="text-text">{ram} GB RAM</strong> detected
    </>
  );
}

export function WelcomeStep({ memory, onNext, onSkip }: { memory: SystemMemory | undefined; onNext: () => void; onSkip: () => void }) {
  return (
    <div className="text-center">
      <img src={wizardLogo} alt="Kestrune" width={64} height={64} className="mx-auto h-16 w-16 rounded-2xl" />
      <div className="mt-4">
        <Heading>Welcome to Kestrune</Heading>
      </div>
      <Text>
        Let's get you set up with a local AI assistant that runs entirely on your machine. No cloud, no accounts, no data leaving your
        computer.
      </Text>
      {memory && (
        <p data-testid="wizard-memory" className="mx-auto mt-4 inline-block rounded-lg border border-border bg-surface px-4 py-2 text-sm text-text-muted">
          <MemoryBox memory={memory} />
        </p>
      )}
      <div className="mt-6 flex flex-col items-center gap-2">
        <Button variant="primary" className="w-48" onClick={onNext}>
          Get Started
        </Button>
        <Button variant="ghost" size="sm" onClick={onSkip}>
          Skip setup — I know what I'm doing
        </Button>
      </div>
    </div>
  );
}
