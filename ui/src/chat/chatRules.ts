import type { ChatMessage, ChatStreamEvent, LLMMessage, SamplingSettings, ToolCallEvent } from "./types";

/** The instruction of the title request that follows a conversation's first message. */
export const TITLE_INSTRUCTION =
  "Summarize the user's message in 2-3 words as a chat title. Output ONLY the title, nothing else. No quotes, no punctuation.";

/** The instruction of "Optimize". */
export const OPTIMIZE_INSTRUCTION =
  "You are a prompt optimizer. Rewrite the user's message to be clearer, more specific, and more likely to get a high-quality response from an AI assistant. Output ONLY the rewritten message, nothing else. Do not add quotes or formatting. Keep the same intent and language.";

/** The system message of a request: the non-empty ones of pre-prompt and chat prompt, a blank line between. */
export function systemMessageText(prePrompt: string, systemPrompt: string): string | null {
  const parts = [prePrompt, systemPrompt].filter((part) => part !== "");
  return parts.length > 0 ? parts.join("\n\n") : null;
}

/** The messages of a chat request: the system message when there is one, then the stored ones, oldest first. */
export function requestMessages(prePrompt: string, systemPrompt: string, stored: ChatMessage[]): LLMMessage[] {
  const system = systemMessageText(prePrompt, systemPrompt);
  const history = stored.map((message) => ({ role: message.role, content: message.content }));
  return system === null ? history : [{ role: "system", content: system }, ...history];
}

/** A one-shot answer made usable: trimmed, then one leading and one trailing straight quote taken off. */
export function cleanCompletion(answer: string): string {
  let text = answer.trim();
  if (text.startsWith('"') || text.startsWith("'")) text = text.slice(1);
  if (text.endsWith('"') || text.endsWith("'")) text = text.slice(0, -1);
  return text;
}

/**
 * The tool-call entries after one tool event: a final event ("done" or "error") replaces the first entry of
 * the same tool that is still calling; anything else is appended.
 */
export function mergeToolCall(entries: ToolCallEvent[], event: ToolCallEvent): ToolCallEvent[] {
  return mergeToolCalls(entries, [event]);
}

/** The positions of the entries still calling, by tool name, first one first. */
function callingPositions(entries: ToolCallEvent[]): Map<string, number[]> {
  const open = new Map<string, number[]>();
  entries.forEach((entry, index) => {
    if (entry.status !== "calling") return;
    const positions = open.get(entry.name);
    if (positions) positions.push(index);
    else open.set(entry.name, [index]);
  });
  return open;
}

/**
 * The tool-call entries after a run of tool events, merged one by one as `mergeToolCall` does. The entries
 * are copied once and the calling ones looked up once per run, not per event, so a reply of thousands of
 * calls costs the page a pass over its list per batch of events.
 */
export function mergeToolCalls(entries: ToolCallEvent[], events: ToolCallEvent[]): ToolCallEvent[] {
  if (events.length === 0) return entries;
  const next = entries.slice();
  let open: Map<string, number[]> | null = null;
  for (const event of events) {
    if (event.status === "done" || event.status === "error") {
      open ??= callingPositions(next);
      const at = open.get(event.name)?.shift();
      if (at !== undefined) {
        next[at] = event;
        continue;
      }
    } else if (event.status === "calling" && open) {
      const positions = open.get(event.name);
      if (positions) positions.push(next.length);
      else open.set(event.name, [next.length]);
    }
    next.push(event);
  }
  return next;
}

/** What a running reply shows of one conversation: streamed text, tool calls, speed and a failure. */
export interface LiveReply {
  conversationId: string | null;
  text: string;
  toolCalls: ToolCallEvent[];
  /** Pieces per second of the last end event; null hides the speed line. */
  speed: number | null;
  /** The failure of the last send, shown under the text until the next send. */
  error: string | null;
}

export const emptyLiveReply = (conversationId: string | null = null): LiveReply => ({
  conversationId,
  text: "",
  toolCalls: [],
  speed: null,
  error: null,
});

/** Applies the events of one conversation, in order, to what its running reply shows. */
export function applyStreamEvents(reply: LiveReply, conversationId: string, events: ChatStreamEvent[]): LiveReply {
  let next = reply.conversationId === conversationId ? reply : emptyLiveReply(conversationId);
  let text = next.text;
  let speed = next.speed;
  const pieces: string[] = [];
  const calls: ToolCallEvent[] = [];
  for (const event of events) {
    if (event.conversation_id !== conversationId) continue;
    if (event.tool_call) {
      calls.push(event.tool_call);
    } else if (event.done) {
      speed = event.tokens_per_second ?? null;
    } else {
      pieces.push(event.content);
    }
  }
  if (pieces.length > 0) text += pieces.join("");
  const toolCalls = mergeToolCalls(next.toolCalls, calls);
  if (text !== next.text || toolCalls !== next.toolCalls || speed !== next.speed) next = { ...next, text, toolCalls, speed };
  return next;
}

/** Top K as typed: the whole number, 0 when it is not a number. */
export function topKFromInput(value: string): number {
  const n = Number.parseInt(value, 10);
  return Number.isNaN(n) ? 0 : n;
}

/** Max Tokens as typed: the whole number, 4096 when it is not a number or 0. */
export function maxTokensFromInput(value: string): number {
  const n = Number.parseInt(value, 10);
  return Number.isNaN(n) || n === 0 ? 4096 : n;
}

/** The sampling fields of a chat request beyond the temperature, as the core's `chat_stream` reads them. */
export interface StreamSampling {
  topP?: number;
  topK?: number;
  maxTokens?: number;
}

/**
 * The sampling settings as the settings fields show them: a field missing from a stored entry, or not a
 * number, shows its default.
 */
export function shownSampling(settings: Partial<SamplingSettings> | undefined, defaults: SamplingSettings): SamplingSettings {
  const pick = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);
  return {
    temperature: pick(settings?.temperature, defaults.temperature),
    top_p: pick(settings?.top_p, defaults.top_p),
    top_k: pick(settings?.top_k, defaults.top_k),
    max_tokens: pick(settings?.max_tokens, defaults.max_tokens),
  };
}

/**
 * The Top P, Top K and Max Tokens of a chat request: what the settings show (`shownSampling`), so the server
 * is asked for the figures the user sees, also where they are the defaults (the server's own Top P differs
 * from ours), within the ranges the server reads.
 */
export function requestSampling(settings: Partial<SamplingSettings>, defaults: SamplingSettings): Required<StreamSampling> {
  const shown = shownSampling(settings, defaults);
  return {
    topP: Math.min(1, Math.max(0, shown.top_p)),
    // The server takes a Top K of 0 or less as "off"; it is sent as 0.
    topK: Math.max(0, Math.trunc(shown.top_k)),
    maxTokens: Math.max(1, Math.trunc(shown.max_tokens)),
  };
}
