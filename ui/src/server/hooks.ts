import { useQuery } from "@tanstack/react-query";
import { queryKeys } from "../shared/queryKeys";
import { serverApi } from "./serverApi";

/** The server configuration held by the core (not polled). */
export function useServerConfig() {
  return useQuery({ queryKey: queryKeys.server.config, queryFn: serverApi.getConfig });
}
