import { chatApi } from "../../chat/chatApi";
import { requestSampling } from "../../chat/chatRules";
import { defaultSamplingSettings } from "../../chat/samplingSettingsStore";
import { modelDisplayName } from "../modelDisplayName";
import { serverApi } from "../serverApi";

export const READY_POLL_INTERVAL_MS = 500;
export const READY_TIMEOUT_MS = 120_000;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Waits until the local server answers as connected, asking every half second; fails with
 * "Model {name} did not become ready" after two minutes. A health request that fails counts as not ready.
 */
export async function waitUntilReady(model: string): Promise<void> {
  const deadline = Date.now() + READY_TIMEOUT_MS;
  for (;;) {
    const health = await serverApi.health().catch(() => null);
    if (health?.connected) return;
    if (Date.now() >= deadline) throw `Model ${modelDisplayName(model)} did not become ready`;
    await sleep(READY_POLL_INTERVAL_MS);
  }
}

export interface CompareChoice {
  running: boolean;
  modelA: string;
  modelB: string;
  prompt: string;
}

/** Whether "Compare" can start: two different models chosen, a prompt with text, nothing running. */
export function canCompare({ running, modelA, modelB, prompt }: CompareChoice): boolean {
  return !running && modelA !== "" && modelB !== "" && modelA !== modelB && prompt.trim() !== "";
}

/**
 * Sends the prompt, as typed, to the model through a conversation of its own, which keeps the prompt and,
 * stored by the core when the stream ends, the answer; resolves with the answer.
 */
export async function askModel(model: string, prompt: string): Promise<string> {
  const conversation = await chatApi.createConversation(model, "");
  await chatApi.saveMessage(conversation.id, "user", prompt);
  const sampling = requestSampling(defaultSamplingSettings, defaultSamplingSettings);
  return chatApi.stream(conversation.id, model, [{ role: "user", content: prompt }], defaultSamplingSettings.temperature, 4096, [], true, sampling);
}

export interface ComparisonSteps {
  /** Restarts the server with the model and waits for the command to answer. */
  load: (model: string) => Promise<void>;
  /** Shows an answer as soon as it is there. */
  answer: (side: "a" | "b", text: string) => void;
}

/**
 * Asks model A, then model B, loading each in turn (A only when it is not the loaded one) and waiting
 * until the server is ready before asking. Rejects with the first failure; an answer given stays given.
 */
export async function runComparison(
  { modelA, modelB, prompt, loadedModel }: { modelA: string; modelB: string; prompt: string; loadedModel: string | null },
  steps: ComparisonSteps,
): Promise<void> {
  if (modelA !== loadedModel) await steps.load(modelA);
  await waitUntilReady(modelA);
  steps.answer("a", await askModel(modelA, prompt));
  await steps.load(modelB);
  await waitUntilReady(modelB);
  steps.answer("b", await askModel(modelB, prompt));
}
