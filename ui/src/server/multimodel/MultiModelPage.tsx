import { Page } from "../../shared/components/Page";
import { MultiModelPanel } from "./MultiModelPanel";

/** Switching the server's model with one click, and comparing two models' answers. */
export function MultiModelPage() {
  return (
    <Page title="Multi-Model">
      <MultiModelPanel />
    </Page>
  );
}
