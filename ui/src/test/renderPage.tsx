import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import type { ReactElement } from "react";
import { MemoryRouter } from "react-router-dom";
import { ContextMenuProvider } from "../shared/contextMenu";
import { queryClientOptions } from "../shared/queryClient";

/** Renders a page with a fresh query cache, the context menu and a router, as the frame holds it. */
export function renderPage(page: ReactElement) {
  const client = new QueryClient({ defaultOptions: { queries: { ...queryClientOptions.defaultOptions.queries, retry: false } } });
  const view = render(
    <QueryClientProvider client={client}>
      <ContextMenuProvider>
        <MemoryRouter>{page}</MemoryRouter>
      </ContextMenuProvider>
    </QueryClientProvider>,
  );
  return { ...view, client };
}
