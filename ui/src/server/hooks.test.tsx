import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { queryClientOptions } from "../shared/queryClient";
import { installFakeHost } from "../test/fakeHost";
import { useDeleteModel, useLoadedModel, useLoadModel, useLocalModels, useUnloadModel } from "./hooks";

function wrapper({ children }: { children: ReactNode }) {
  const client = new QueryClient(queryClientOptions);
  return <QueryClientProvider client={client}>{children}</QueryClientProvider>;
}

describe("shared server hooks", () => {
  it.each([
    ["deleting a model reloads the model list", "list_local_models", "delete_local_model", { name: "a.gguf" }],
    ["loading a model reloads the loaded model", "server_loaded_model", "server_load_model", { name: "a.gguf" }],
    ["unloading reloads the loaded model", "server_loaded_model", "server_unload_model", {}],
  ])("%s, fresh or not", async (_what, readCommand, changeCommand, args) => {
    const { host } = installFakeHost(async (name) => (name === "list_local_models" ? [] : null));
    const calls = (name: string) => host.invoke.mock.calls.filter(([called]) => called === name);
    const { result } = renderHook(
      () => ({
        models: useLocalModels(),
        loaded: useLoadedModel(),
        remove: useDeleteModel(),
        load: useLoadModel(),
        unload: useUnloadModel(),
      }),
      { wrapper },
    );
    await waitFor(() => expect(result.current.models.isSuccess && result.current.loaded.isSuccess).toBe(true));
    expect(calls(readCommand)).toHaveLength(1);

    await act(async () => {
      if (changeCommand === "delete_local_model") await result.current.remove.mutateAsync("a.gguf");
      if (changeCommand === "server_load_model") await result.current.load.mutateAsync("a.gguf");
      if (changeCommand === "server_unload_model") await result.current.unload.mutateAsync();
    });
    expect(calls(changeCommand)).toEqual([[changeCommand, args]]);
    await waitFor(() => expect(calls(readCommand)).toHaveLength(2));
  });
});
