/** Records of the chat area, as the core sends and reads them. */

export interface Conversation {
  id: string;
  title: string;
  model: string;
  system_prompt: string;
  created_at: string;
  updated_at: string;
}

export interface ChatMessage {
  id: string;
  conversation_id: string;
  role: string;
  content: string;
  created_at: string;
}

export interface FunctionCall {
  name: string;
  arguments: unknown;
}

export interface ToolCall {
  id?: string;
  type?: string;
  function: FunctionCall;
}

/** One message of a chat request. */
export interface LLMMessage {
  role: string;
  content: string;
  tool_calls?: ToolCall[] | null;
}

/** "skipped": a call past the most one round runs; the core did not run it, and its result says so. */
export type ToolCallStatus = "calling" | "done" | "error" | "skipped";

export interface ToolCallEvent {
  name: string;
  /** The call's arguments as compact JSON text. */
  arguments: string;
  result: string | null;
  status: ToolCallStatus;
}

/** Payload of the "chat-stream" event: a text piece, an end, or a tool call. */
export interface ChatStreamEvent {
  conversation_id: string;
  content: string;
  done: boolean;
  tokens_per_second: number | null;
  tool_call?: ToolCallEvent;
}

/** Per-model sampling settings of the chat. */
export interface SamplingSettings {
  temperature: number;
  top_p: number;
  top_k: number;
  max_tokens: number;
}
