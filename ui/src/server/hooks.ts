import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { pollIntervals, queryKeys } from "../shared/queryKeys";
import { serverApi } from "./serverApi";

/** Whether the local server answers, is loading its model, or is unreachable. */
export function useServerHealth() {
  return useQuery({ queryKey: queryKeys.server.health, queryFn: serverApi.health, refetchInterval: pollIntervals.health });
}

/** The model files of the models folder, newest first. */
export function useLocalModels() {
  return useQuery({ queryKey: queryKeys.server.models, queryFn: serverApi.listModels, refetchInterval: pollIntervals.models });
}

/** The name of the model the server serves, or null. */
export function useLoadedModel() {
  return useQuery({ queryKey: queryKeys.server.loaded, queryFn: serverApi.loadedModel, refetchInterval: pollIntervals.loaded });
}

/** Deletes a model file by name; every model list reloads afterwards. */
export function useDeleteModel() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (name: string) => serverApi.deleteModel(name),
    onSuccess: () => client.invalidateQueries({ queryKey: queryKeys.server.models }),
  });
}

/** Restarts the server with the named model; every loaded-model reader reloads afterwards. */
export function useLoadModel() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (name: string) => serverApi.loadModel(name),
    onSuccess: () => client.invalidateQueries({ queryKey: queryKeys.server.loaded }),
  });
}

/** Stops the server's model; every loaded-model reader reloads afterwards. */
export function useUnloadModel() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: () => serverApi.unloadModel(),
    onSuccess: () => client.invalidateQueries({ queryKey: queryKeys.server.loaded }),
  });
}

/** The server configuration held by the core (not polled). */
export function useServerConfig() {
  return useQuery({ queryKey: queryKeys.server.config, queryFn: serverApi.getConfig });
}

/** The server's counters, every 2 s and only while `connected`; the last answer stays in the cache. */
export function useServerMetrics(connected: boolean) {
  return useQuery({
    queryKey: queryKeys.server.metrics,
    queryFn: serverApi.metrics,
    refetchInterval: pollIntervals.metrics,
    enabled: connected,
  });
}
