import { InstallProgressBar } from "../../../server/ServerInstallCard";
import type { InstallProgress } from "../../../server/types";
import { Button } from "../../../shared/components/Button";
import { Actions, type BackProp, Heading, Text } from "./parts";

interface InstallStepProps extends BackProp {
  progress: InstallProgress | null;
  installing: boolean;
  onInstall: () => void;
}

export function InstallStep({ progress, installing, back, onInstall }: InstallStepProps) {
  return (
    <div>
      <Heading>Install llama.cpp Server</Heading>
      <Text>
        We need to download the llama.cpp inference engine. This is a one-time setup (~50 MB) that lets your computer run AI models locally.
      </Text>
      {progress && (
        <div className="mt-4">
          <InstallProgressBar progress={progress} />
        </div>
      )}
      <Actions back={back}>
        <Button variant="primary" disabled={installing} onClick={onInstall}>
          {installing ? "Installing..." : "Install"}
        </Button>
      </Actions>
    </div>
  );
}
