import { QueryClient, timeoutManager } from "@tanstack/react-query";
import { pollClock } from "./pollClock";

/** Options of the one query cache; tests build fresh clients from them. */
export const queryClientOptions = {
  defaultOptions: {
    queries: {
      retry: 1,
      staleTime: 5000,
    },
  },
};

// Polls share one clock, so those of a page wake the web view together.
timeoutManager.setTimeoutProvider(pollClock);

/** The query cache shared by every screen. */
export const queryClient = new QueryClient(queryClientOptions);

declare module "@tanstack/react-query" {
  interface Register {
    // Commands reject with plain text; read errors through errorText() of the bridge.
    defaultError: unknown;
  }
}
