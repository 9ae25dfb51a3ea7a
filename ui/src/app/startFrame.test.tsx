import { QueryClient } from "@tanstack/react-query";
import { act, screen, waitFor, within } from "@testing-library/react";
import { createRoot } from "react-dom/client";
import { MemoryRouter } from "react-router-dom";
import { afterEach, describe, expect, it, vi } from "vitest";
import { queryClientOptions } from "../shared/queryClient";
import { installFakeHost } from "../test/fakeHost";
import { AppFrame, AppProviders } from "./App";
import { startFirstQueries } from "./dashboard/startQueries";
import { renderStartFrame, START_FRAME_ATTRIBUTE } from "./prerender";
import { applyStoredTheme, readThemeChoice, resolveTheme, THEME_STORAGE_KEY } from "./theme";

const answers: Record<string, unknown> = {
  server_health: { connected: false, loading: false, version: null, error: null },
  list_local_models: [],
  server_loaded_model: null,
  get_system_memory: { total_ram: 2 ** 34, available_ram: 2 ** 33, gpu_memory: 0, unified_memory: false },
  get_llm_memory: { rss_bytes: 0, running: false },
  list_mcp_servers: [],
  get_process_stats: { cpu_percent: 1, memory_bytes: 2 ** 27 },
};

function serve() {
  return installFakeHost(async (name) => {
    await new Promise((resolve) => setTimeout(resolve, 20));
    return answers[name] ?? null;
  });
}

let root: ReturnType<typeof createRoot> | undefined;
afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  document.body.replaceChildren();
});

/** Mounts the frame at `path` into a #root that holds `markup`, as main.tsx does. */
function mount(client: QueryClient, path: string, markup = "") {
  const container = document.createElement("div");
  container.id = "root";
  container.innerHTML = markup;
  document.body.append(container);
  root = createRoot(container);
  act(() =>
    root!.render(
      <AppProviders client={client}>
        <MemoryRouter initialEntries={[path]}>
          <AppFrame />
        </MemoryRouter>
      </AppProviders>,
    ),
  );
  return container;
}

const commands = (host: ReturnType<typeof serve>["host"]) => host.invoke.mock.calls.map(([name]) => name).sort();

describe("the first queries", () => {
  it.each([
    ["/", Object.keys(answers).sort()],
    ["/chat", ["server_health"]],
  ])("on %s leave before the first render, which then sends none of them again", async (path, started) => {
    const { host } = serve();
    const client = new QueryClient(queryClientOptions);
    startFirstQueries(client, path);
    expect(commands(host)).toEqual(started);

    mount(client, path);
    if (path === "/") await waitFor(() => expect(within(screen.getByTestId("connection-card")).getByText("Server Stopped")).toBeInTheDocument());
    await act(() => new Promise((resolve) => setTimeout(resolve, 100)));
    const sent = commands(host);
    for (const name of started) expect(sent.filter((n) => n === name), name).toHaveLength(1);
  });
});

describe("the start frame", () => {
  it("is the sidebar and the dashboard's empty cards, which React's first commit replaces", async () => {
    const markup = renderStartFrame();
    const container = document.createElement("div");
    container.innerHTML = markup;
    expect(container.querySelector(`[${START_FRAME_ATTRIBUTE}]`)).not.toBeNull();
    expect(container.querySelector('nav[aria-label="Main"] a[aria-current="page"]')?.textContent).toContain("Dashboard");
    const values = [...container.querySelectorAll('[data-testid="stat-value"]')].map((v) => v.textContent);
    expect(values).toHaveLength(7);
    expect(new Set(values)).toEqual(new Set(["—"]));

    serve();
    const mounted = mount(new QueryClient(queryClientOptions), "/", markup);
    expect(mounted.querySelector(`[${START_FRAME_ATTRIBUTE}]`)).toBeNull();
    expect(mounted.querySelectorAll("aside")).toHaveLength(1);
    expect(mounted.querySelectorAll("main")).toHaveLength(1);
  });

  it.each([
    [null, true, "dark"],
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["system", false, "light"],
    ["system", true, "dark"],
    ["purple", false, "dark"],
  ])("is coloured before any module: stored %s, desktop dark %s -> %s, as the app resolves it", (stored, desktopDark, expected) => {
    if (stored === null) localStorage.removeItem(THEME_STORAGE_KEY);
    else localStorage.setItem(THEME_STORAGE_KEY, stored);
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: query.includes("dark") ? desktopDark : !desktopDark, addEventListener() {}, removeEventListener() {} }));
    try {
      applyStoredTheme();
      expect(document.documentElement.getAttribute("data-theme")).toBe(expected);
      expect(resolveTheme(readThemeChoice())).toBe(expected);
    } finally {
      vi.unstubAllGlobals();
      localStorage.removeItem(THEME_STORAGE_KEY);
    }
  });
});
