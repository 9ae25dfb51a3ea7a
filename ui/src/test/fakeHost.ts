import { vi } from "vitest";
import type { KestruneEvent, KestruneHost } from "../shared/bridge";

type Handler = (event: KestruneEvent<unknown>) => void;

/**
 * A stand-in for the page API the shell injects: commands are answered by
 * `answer`, and `emit` delivers an event to the handlers registered for it.
 */
export function installFakeHost(answer: (name: string, args: Record<string, unknown>) => Promise<unknown>) {
  const handlers = new Map<string, Set<Handler>>();
  const host = {
    invoke: vi.fn(answer),
    listen: vi.fn(async (name: string, handler: Handler) => {
      const set = handlers.get(name) ?? new Set<Handler>();
      set.add(handler);
      handlers.set(name, set);
      return vi.fn(() => {
        set.delete(handler);
      });
    }),
  } satisfies KestruneHost;
  window.__kestrune = host;
  const emit = (name: string, payload: unknown) => {
    for (const handler of handlers.get(name) ?? []) handler({ event: name, payload });
  };
  return { host, emit, listenerCount: (name: string) => handlers.get(name)?.size ?? 0 };
}
