import { Page } from "../../shared/components/Page";
import { PromptCreatorPanel } from "./PromptCreatorPanel";

/** Asks the loaded model to write a system prompt from a rough description. */
export function PromptCreatorPage() {
  return (
    <Page title="Prompt Creator">
      <PromptCreatorPanel />
    </Page>
  );
}
