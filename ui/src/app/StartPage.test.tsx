import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter } from "react-router-dom";
import { describe, expect, it } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { AppRoutes } from "./routes";

const defaults = {
  port: 1244,
  n_gpu_layers: 99,
  ctx_size: 32768,
  flash_attention: true,
  n_parallel: null,
  cache_type_k: "q8_0",
  cache_type_v: "q8_0",
};

function renderAt(path: string) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return render(
    <QueryClientProvider client={client}>
      <MemoryRouter initialEntries={[path]}>
        <AppRoutes />
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

function fieldValues(container: HTMLElement) {
  const values: Record<string, string> = {};
  for (const term of container.querySelectorAll("dt")) {
    const value = term.closest("dl > *")?.querySelector("dd");
    values[term.textContent ?? ""] = value?.textContent ?? "";
  }
  return values;
}

describe("start page", () => {
  it("shows the name, the version and the seven configuration fields", async () => {
    const { host } = installFakeHost(async () => ({ ...defaults, n_gpu_layers: -1, flash_attention: false, n_parallel: 4, cache_type_v: "f16" }));
    renderAt("/");

    expect(screen.getByRole("heading", { level: 1, name: "Kestrune" })).toBeInTheDocument();
    expect(screen.getByTestId("app-version")).toHaveTextContent(/^0\.1\.0$/);

    const config = await screen.findByTestId("server-config");
    expect(fieldValues(config)).toEqual({
      Port: "1244",
      "GPU layers": "-1",
      "Context size": "32768",
      "Flash attention": "Off",
      "Parallel slots": "4",
      "K cache type": "q8_0",
      "V cache type": "f16",
    });
    expect(host.invoke).toHaveBeenCalledWith("server_get_config", {});
    expect(screen.queryByTestId("error")).toBeNull();
  });

  it("names an unset slot count as the server's default", async () => {
    installFakeHost(async () => defaults);
    renderAt("/");
    const values = fieldValues(await screen.findByTestId("server-config"));
    expect(values["Parallel slots"]).toBe("Server default");
    expect(values["Flash attention"]).toBe("On");
  });

  it("shows the exact error text and recovers on retry", async () => {
    let fail = true;
    installFakeHost(async () => {
      if (fail) throw "Command server_get_config not found";
      return defaults;
    });
    renderAt("/");

    expect(await screen.findByTestId("error")).toHaveTextContent(/^Command server_get_config not found$/);
    expect(screen.queryByTestId("server-config")).toBeNull();

    fail = false;
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByTestId("server-config")).toBeInTheDocument();
    expect(screen.queryByTestId("error")).toBeNull();
  });

  it("leaves the main area empty on a path without a page", () => {
    installFakeHost(async () => defaults);
    const { container } = renderAt("/nowhere");
    expect(container).toBeEmptyDOMElement();
  });
});
