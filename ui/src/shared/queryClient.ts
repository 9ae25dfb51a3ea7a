import { QueryClient } from "@tanstack/react-query";

/** Options of the one query cache; tests build fresh clients from them. */
export const queryClientOptions = {
  defaultOptions: {
    queries: {
      retry: 1,
      staleTime: 5000,
    },
  },
};

/** The query cache shared by every screen. */
export const queryClient = new QueryClient(queryClientOptions);

declare module "@tanstack/react-query" {
  interface Register {
    // Commands reject with plain text; read errors through errorText() of the bridge.
    defaultError: unknown;
  }
}
