/**
 * The one way the page talks to the Kestrune core.
 *
 * The desktop shell injects `window.__kestrune` before the page loads:
 *  - `invoke(name, args)` runs a named command and resolves with its JSON
 *    result (null for commands without a value) or rejects with the command's
 *    error text, a plain string.
 *  - `listen(name, handler)` subscribes to a named core event; it resolves with
 *    an unlisten function once the subscription is registered, and the handler
 *    receives `{ event, payload }`.
 *
 * Conventions for the command wrappers built on `invokeCommand` (serverApi,
 * mcpApi, chatApi, ...): command names are snake_case, argument keys camelCase,
 * a record passed as one argument keeps its snake_case fields, and an optional
 * argument the caller leaves out is sent as `null`, never omitted, e.g.
 *
 *   search: (query: string, limit?: number) =>
 *     invokeCommand<Result>("some_search", { query, limit: limit ?? null }),
 *
 * `listenEvent` resolves only once the shell has registered the handler, so a
 * component that may unmount before then keeps the promise and unlistens
 * through it:
 *
 *   useEffect(() => {
 *     const pending = listenEvent<string[]>("server-log", (e) => append(e.payload));
 *     return () => void pending.then((unlisten) => unlisten(), () => {});
 *   }, []);
 */

export interface KestruneEvent<T> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

export interface KestruneHost {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(name: string, handler: (event: KestruneEvent<unknown>) => void): Promise<Unlisten>;
  /** Tells the window the theme the page shows, so that it opens in it next time. */
  showTheme?(theme: "dark" | "light"): void;
}

declare global {
  interface Window {
    __kestrune?: KestruneHost;
  }
}

/** Rejection text when the page runs outside the Kestrune window. */
export const NO_BRIDGE_ERROR = "Kestrune core is not available: this page must run inside the Kestrune window";

function host(): KestruneHost | undefined {
  return typeof window === "undefined" ? undefined : window.__kestrune;
}

/** The text of a rejection: the core rejects with plain strings; anything else is turned into one. */
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason === undefined || reason === null) return "Unknown error";
  try {
    return JSON.stringify(reason);
  } catch {
    return String(reason);
  }
}

/**
 * Calls the command `name` with its named arguments. Resolves with the
 * command's result; rejects with its error text (always a string).
 */
export async function invokeCommand<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = host();
  if (!bridge) throw NO_BRIDGE_ERROR;
  try {
    return (await bridge.invoke(name, args)) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

/**
 * Subscribes `handler` to the core event `name`. Resolves with the function
 * that ends the subscription; calling it more than once is harmless.
 */
export async function listenEvent<T>(name: string, handler: (event: KestruneEvent<T>) => void): Promise<Unlisten> {
  const bridge = host();
  if (!bridge) throw NO_BRIDGE_ERROR;
  let unlisten: Unlisten;
  try {
    unlisten = await bridge.listen(name, handler as (event: KestruneEvent<unknown>) => void);
  } catch (reason) {
    throw errorText(reason);
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    unlisten();
  };
}

/** Tells the window which theme the page shows (nothing outside the Kestrune window). */
export function showWindowTheme(theme: "dark" | "light"): void {
  host()?.showTheme?.(theme);
}
