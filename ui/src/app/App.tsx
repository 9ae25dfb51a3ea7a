import { QueryClientProvider } from "@tanstack/react-query";
import { useEffect } from "react";
import { BrowserRouter } from "react-router-dom";
import { DownloadProgressCard, DownloadProvider } from "../server/download/DownloadProvider";
import { queryClient } from "../shared/queryClient";
import { ProcessStatsBar } from "../sysinfo/ProcessStatsBar";
import { AppLayout } from "./AppLayout";
import { ContextMenuProvider } from "./contextMenu";
import { ErrorBoundary } from "./ErrorBoundary";
import { installServerOnce } from "./installOnce";
import { KeyboardShortcutsModal } from "./KeyboardShortcutsModal";
import { AppRoutes } from "./routes";
import { GlobalShortcuts } from "./shortcuts";

export function App() {
  useEffect(() => {
    installServerOnce();
  }, []);

  return (
    <ErrorBoundary>
      <QueryClientProvider client={queryClient}>
        <DownloadProvider>
          <ContextMenuProvider>
            <BrowserRouter>
              <GlobalShortcuts />
              <AppLayout>
                <AppRoutes />
              </AppLayout>
              <DownloadProgressCard />
              <ProcessStatsBar />
              <KeyboardShortcutsModal />
            </BrowserRouter>
          </ContextMenuProvider>
        </DownloadProvider>
      </QueryClientProvider>
    </ErrorBoundary>
  );
}
