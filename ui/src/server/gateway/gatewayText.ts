/** The local server's address while the core has not answered. */
export const FALLBACK_ENDPOINT = "http://localhost:1244";

/** The OpenAI-compatible base address of the local server. */
export function gatewayEndpoint(endpoint: string | undefined): string {
  return `${endpoint ?? FALLBACK_ENDPOINT}/v1`;
}

/** "1 tool", "3 tools", "0 tools". */
export function toolCountText(count: number): string {
  return `${count} tool${count === 1 ? "" : "s"}`;
}
