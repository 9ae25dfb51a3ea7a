import { describe, expect, it } from "vitest";
import {
  applyStreamEvents,
  cleanCompletion,
  emptyLiveReply,
  maxTokensFromInput,
  mergeToolCall,
  mergeToolCalls,
  requestMessages,
  requestSampling,
  topKFromInput,
} from "./chatRules";
import { defaultSamplingSettings } from "./samplingSettingsStore";
import type { ChatMessage, ChatStreamEvent, ToolCallEvent } from "./types";

const stored: ChatMessage[] = [
  { id: "1", conversation_id: "c", role: "user", content: "hi", created_at: "t1" },
  { id: "2", conversation_id: "c", role: "assistant", content: "hello", created_at: "t2" },
];
const history = [
  { role: "user", content: "hi" },
  { role: "assistant", content: "hello" },
];

describe("request messages", () => {
  it.each([
    ["P", "H", "P\n\nH"],
    ["P", "", "P"],
    ["", "H", "H"],
    ["", "", null],
    [" ", "", " "],
  ])("pre-prompt %j and chat prompt %j give the system message %j", (pre, prompt, system) => {
    const messages = requestMessages(pre, prompt, stored);
    expect(messages).toEqual(system === null ? history : [{ role: "system", content: system }, ...history]);
  });
});

describe("cleanCompletion", () => {
  it.each([
    ['  "Rust Lifetimes"  ', "Rust Lifetimes"],
    ["'Tea time'", "Tea time"],
    ['"Half quoted', "Half quoted"],
    ["It's fine'", "It's fine"],
    ['""Twice""', '"Twice"'],
    ["   ", ""],
    ['"', ""],
    ["Plain", "Plain"],
  ])("%j becomes %j", (answer, title) => {
    expect(cleanCompletion(answer)).toBe(title);
  });
});

describe("the tool-call merge rule", () => {
  const call = (name: string, status: ToolCallEvent["status"], result: string | null = null): ToolCallEvent => ({
    name,
    arguments: "{}",
    result,
    status,
  });

  it("turns the calling entry into its final form", () => {
    let entries = mergeToolCall([], call("echo", "calling"));
    entries = mergeToolCall(entries, call("echo", "done", "ok"));
    expect(entries).toEqual([call("echo", "done", "ok")]);
  });

  it("keeps two callings of one tool apart and closes the first one first", () => {
    let entries = mergeToolCall([], call("echo", "calling"));
    entries = mergeToolCall(entries, call("echo", "calling"));
    expect(entries).toHaveLength(2);
    entries = mergeToolCall(entries, call("echo", "error", "Error: no"));
    expect(entries.map((e) => e.status)).toEqual(["error", "calling"]);
  });

  it("appends a final event without a calling entry of its tool", () => {
    const entries = mergeToolCall([call("a", "calling")], call("b", "done", "x"));
    expect(entries.map((e) => `${e.name}:${e.status}`)).toEqual(["a:calling", "b:done"]);
  });

  const shown = (entries: ToolCallEvent[]) => entries.map((e) => `${e.name}:${e.status}`);
  // Each event as name:status; a run merged whole, event by event, or cut anywhere gives the same entries.
  it.each([
    ["a call and its end", "a:calling a:done", "a:done"],
    ["calls not run stay apart from a calling one of their tool", "a:calling a:skipped a:skipped a:done", "a:done a:skipped a:skipped"],
    ["a later calling of a tool waits for the first to end", "a:calling b:calling a:calling a:error b:done a:done", "a:error b:done a:done"],
    ["an end without its calling is appended", "a:done a:calling b:error a:done", "a:done a:done b:error"],
  ])("%s", (_case, events, expected) => {
    const run = events.split(" ").map((e) => {
      const [name, status] = e.split(":");
      return call(name, status as ToolCallEvent["status"], status === "calling" ? null : "r");
    });
    const merged = [mergeToolCalls([], run), run.reduce(mergeToolCall, [] as ToolCallEvent[])];
    for (let cut = 1; cut < run.length; cut++) merged.push(mergeToolCalls(mergeToolCalls([], run.slice(0, cut)), run.slice(cut)));
    for (const entries of merged) expect(shown(entries)).toEqual(expected.split(" "));
  });

  it("looks at each entry a few times per run of events, not once per event", () => {
    let reads = 0;
    const counted = (event: ToolCallEvent) =>
      new Proxy(event, {
        get(target, key, receiver) {
          reads++;
          return Reflect.get(target, key, receiver);
        },
      });
    let entries: ToolCallEvent[] = [];
    const calls = 20_000;
    const perRun = 500;
    for (let first = 0; first < calls; first += perRun) {
      const run: ToolCallEvent[] = [];
      for (let i = first; i < first + perRun; i++) {
        run.push(counted(call(`t${i % 7}`, "calling")), counted(call(`t${i % 7}`, "done", String(i))));
      }
      const before = entries.length;
      reads = 0;
      entries = mergeToolCalls(entries, run);
      expect(reads).toBeLessThanOrEqual(4 * (before + run.length));
    }
    expect(entries).toHaveLength(calls);
    expect(entries.every((e, i) => e.status === "done" && e.result === String(i))).toBe(true);
  });
});

describe("applyStreamEvents", () => {
  const text = (content: string, id = "c"): ChatStreamEvent => ({ conversation_id: id, content, done: false, tokens_per_second: null });
  const end = (speed: number | null, id = "c"): ChatStreamEvent => ({ conversation_id: id, content: "", done: true, tokens_per_second: speed });

  it("appends text, takes the speed of the last end event, and ignores other conversations", () => {
    let reply = applyStreamEvents(emptyLiveReply("c"), "c", [text("Hel"), text("x", "other"), text("lo"), end(12.34)]);
    expect(reply).toMatchObject({ text: "Hello", speed: 12.34 });
    reply = applyStreamEvents(reply, "c", [end(null, "other")]);
    expect(reply.speed).toBe(12.34);
    reply = applyStreamEvents(reply, "c", [end(null)]);
    expect(reply.speed).toBeNull();
  });

  it("starts afresh when the reply shown belonged to another conversation", () => {
    const reply = applyStreamEvents({ ...emptyLiveReply("a"), text: "old" }, "b", [text("new", "b")]);
    expect(reply).toMatchObject({ conversationId: "b", text: "new" });
  });
});

describe("number fields", () => {
  it.each([
    ["12", 12, 12],
    ["abc", 0, 4096],
    ["", 0, 4096],
    ["0", 0, 4096],
    ["7.9", 7, 7],
    ["-3", -3, -3],
  ])("%j gives Top K %d and Max Tokens %d", (typed, topK, maxTokens) => {
    expect(topKFromInput(typed)).toBe(topK);
    expect(maxTokensFromInput(typed)).toBe(maxTokens);
  });
});

describe("requestSampling", () => {
  // What the fields show is sent, the defaults too: the server's own Top P (0.95) is not the 0.90 shown.
  const defaults = { topP: 0.9, topK: 40, maxTokens: 4096 };
  it.each([
    ["the defaults", { ...defaultSamplingSettings }, defaults],
    ["a stored entry without them", { temperature: 1 }, defaults],
    ["values off their defaults", { top_p: 0.5, top_k: 0, max_tokens: 8192 }, { topP: 0.5, topK: 0, maxTokens: 8192 }],
    ["one changed field only", { ...defaultSamplingSettings, top_k: 80 }, { ...defaults, topK: 80 }],
    ["values the server would not read", { top_p: 3, top_k: -5, max_tokens: -1 }, { topP: 1, topK: 0, maxTokens: 1 }],
    ["values that are not numbers", { top_p: Number.NaN, top_k: "7" as unknown as number }, defaults],
  ])("%s", (_case, settings, expected) => {
    expect(requestSampling(settings, defaultSamplingSettings)).toEqual(expected);
  });
});
