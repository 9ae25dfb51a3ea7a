/** The rules of the local server page's settings fields: what a typed text sends, and how values read. */

/** The whole number a field holds; NaN when it holds none. */
function whole(text: string): number {
  return Number.parseInt(text, 10);
}

/** Context Size: the number typed; 8192 when the field is empty or 0. */
export const ctxSizeFromField = (text: string) => whole(text) || 8192;
/** GPU Layers: the number typed; 0 when the field is empty. */
export const gpuLayersFromField = (text: string) => whole(text) || 0;
/** Port: the number typed; 8080 when the field is empty or 0. */
export const portFromField = (text: string) => whole(text) || 8080;
/** Parallel Requests: the number typed; null (the server's own default) when the field is empty. */
export function parallelFromField(text: string): number | null {
  const n = whole(text);
  return Number.isNaN(n) ? null : n;
}
/** Top K: the number typed; 0 (off) when it cannot be read. */
export const topKFromField = (text: string) => whole(text) || 0;
/** Max Tokens: the number typed; 4096 when it cannot be read or is 0. */
export const maxTokensFromField = (text: string) => whole(text) || 4096;

/** The GPU tile: "Full offload" from 99 layers up, else the layer count. */
export const gpuTileText = (layers: number) => (layers >= 99 ? "Full offload" : `${layers} layers`);
/** The Context tile: the size in the user's number format. */
export const contextTileText = (ctx: number) => `${ctx.toLocaleString()} tokens`;

/** The KV cache types offered, with their descriptions. */
export const cacheTypes = [
  { value: "f16", label: "f16 — full precision" },
  { value: "q8_0", label: "q8_0 — 8-bit (recommended)" },
  { value: "q4_0", label: "q4_0 — 4-bit (saves memory)" },
];
