import { type QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { lazy, type ReactNode, Suspense, useEffect, useRef, useState } from "react";
import { BrowserRouter } from "react-router-dom";
import { DownloadProvider } from "../server/download/DownloadProvider";
import { useFocusTrap } from "../shared/focus";
import { onLayer } from "../shared/layers";
import { queryClient } from "../shared/queryClient";
import { AppLayout } from "./AppLayout";
import { ContextMenuProvider } from "../shared/contextMenu";
import { ErrorBoundary } from "./ErrorBoundary";
import { installServerOnce } from "./installOnce";
import { KeyboardShortcutsModal } from "./KeyboardShortcutsModal";
import { AppRoutes } from "./routes";
import { GlobalShortcuts } from "./shortcuts";
import { setupWizardWanted } from "./wizard/setupComplete";

// Fetched only on a page load that shows it, so a finished setup costs start-up nothing.
const SetupWizard = lazy(async () => ({ default: (await import("./wizard/SetupWizard")).SetupWizard }));

/** Keeps Tab inside what it holds (the setup wizard), so no key reaches the page behind. */
function FocusTrapped({ children }: { children: ReactNode }) {
  const area = useRef<HTMLDivElement>(null);
  useFocusTrap(area);
  return <div ref={area}>{children}</div>;
}

/** The providers around every screen. */
export function AppProviders({ client, children }: { client: QueryClient; children: ReactNode }) {
  return (
    <ErrorBoundary>
      <QueryClientProvider client={client}>
        <DownloadProvider>
          <ContextMenuProvider>{children}</ContextMenuProvider>
        </DownloadProvider>
      </QueryClientProvider>
    </ErrorBoundary>
  );
}

/** The window's content inside a router: sidebar, the route's page and the floating parts. */
export function AppFrame() {
  return (
    <>
      <GlobalShortcuts />
      <AppLayout>
        <AppRoutes />
      </AppLayout>
      <KeyboardShortcutsModal />
    </>
  );
}

export function App() {
  // Decided once per page load; finishing or skipping hides it.
  const [wizardShown, setWizardShown] = useState(setupWizardWanted);
  useEffect(() => {
    installServerOnce();
  }, []);

  return (
    <AppProviders client={queryClient}>
      <BrowserRouter>
        <AppFrame />
        {wizardShown && (
          <FocusTrapped>
            <Suspense fallback={<div style={onLayer("screen")} className="fixed inset-0 bg-surface" />}>
              <SetupWizard onComplete={() => setWizardShown(false)} onSkip={() => setWizardShown(false)} />
            </Suspense>
          </FocusTrapped>
        )}
      </BrowserRouter>
    </AppProviders>
  );
}
