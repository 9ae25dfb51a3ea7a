import { Page } from "../shared/components/Page";
import { CliIntegrationCard } from "../sysinfo/CliIntegrationCard";
import { ConnectivityTestCard } from "./ConnectivityTestCard";
import { ServerControlPanel } from "./ServerControlPanel";

/** Watches and drives the local llama-server. */
export function LocalServerPage() {
  return (
    <Page title="Local Server">
      <div className="space-y-5">
        <ServerControlPanel />
        <ConnectivityTestCard />
        <CliIntegrationCard />
      </div>
    </Page>
  );
}
