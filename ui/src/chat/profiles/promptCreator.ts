import { errorText, listenEvent } from "../../shared/bridge";
import { chatApi } from "../chatApi";
import { requestSampling } from "../chatRules";
import { defaultSamplingSettings } from "../samplingSettingsStore";
import { loadList, saveList } from "./profiles";
import type { ChatStreamEvent } from "../types";

/** The system prompt of every generation. */
export const promptMetaPrompt = [
  "You are a prompt engineering expert. Your job is to take the user's rough idea and transform it into a highly effective system prompt that will be used with a local LLM.",
  "",
  "Rules:",
  "- Output ONLY the optimized system prompt, nothing else. No explanations, no markdown code blocks, no preamble.",
  "- The prompt should be clear, specific, and well-structured.",
  "- Include role definition, behavioral guidelines, output format preferences, and constraints.",
  "- Keep it concise but thorough — local LLMs work best with focused, direct instructions.",
  "- Adapt the tone and complexity to match the user's intent.",
].join("\n");

export interface PromptTemplate {
  id: string;
  label: string;
  description: string;
  /** Text put into the description box; empty leaves the box as it is. */
  seed: string;
}

export const promptTemplates: readonly PromptTemplate[] = [
  {
    id: "coding",
    label: "Coding Assistant",
    description: "Help me write and debug code",
    seed: "I want a coding assistant that helps me write clean code, explains bugs, and suggests improvements. It should be direct and include code examples.",
  },
  {
    id: "writer",
    label: "Creative Writer",
    description: "Creative writing and storytelling",
    seed: "I want a creative writing assistant that helps me write stories, develop characters, and brainstorm ideas. It should be imaginative and suggest vivid details.",
  },
  {
    id: "analyst",
    label: "Data Analyst",
    description: "Analyze data and explain insights",
    seed: "I want an analyst that helps me understand data, spot patterns, and explain findings clearly. It should be precise and use structured reasoning.",
  },
  {
    id: "tutor",
    label: "Learning Tutor",
    description: "Explain concepts step by step",
    seed: "I want a patient tutor that explains concepts from first principles, uses analogies, and checks understanding. It should adapt to my level.",
  },
  {
    id: "reviewer",
    label: "Code Reviewer",
    description: "Review code for quality and issues",
    seed: "I want a code reviewer that checks for bugs, security issues, performance problems, and style. It should be thorough but constructive.",
  },
  { id: "custom", label: "Custom", description: "Describe what you need", seed: "" },
];

/** The description box after choosing a template: its seed, or what was typed when it has none. */
export function descriptionForTemplate(template: PromptTemplate, typed: string): string {
  return template.seed === "" ? typed : template.seed;
}

export const REFINE_PREFIX = "Refine this prompt to be more specific and effective:";

/** The description that asks the model to refine a result. */
export function refineRequest(result: string): string {
  return `${REFINE_PREFIX}\n\n${result}`;
}

/**
 * The generated prompt from the streamed text: trimmed, and when the model wrapped it in a fenced block
 * anyway, the text inside the fence.
 */
export function promptFromStreamedText(text: string): string {
  let result = text.trim();
  if (result.startsWith("```")) {
    result = result.replace(/^```\w*\n?/, "").replace(/\n?```$/, "");
    result = result.trim();
  }
  return result;
}

export interface SavedPrompt {
  name: string;
  prompt: string;
}

export const SAVED_PROMPTS_KEY = "kestrune-saved-prompts";

function isSavedPrompt(value: unknown): value is SavedPrompt {
  if (value === null || typeof value !== "object") return false;
  const entry = value as Record<string, unknown>;
  return typeof entry.name === "string" && typeof entry.prompt === "string";
}

export const loadSavedPrompts = () => loadList(SAVED_PROMPTS_KEY, isSavedPrompt);
export const saveSavedPrompts = (prompts: SavedPrompt[]) => saveList(SAVED_PROMPTS_KEY, prompts);

export interface GenerationSink {
  /** A piece of the generated text, as it streams in. */
  text: (piece: string) => void;
  /** The stream reported its end. */
  ended: () => void;
}

/**
 * Asks `model` for a system prompt made from `description` through a temporary conversation, which is
 * deleted afterwards whether the generation succeeded or not. Only that conversation's stream events reach
 * `sink`; the listener is in place before the stream starts and removed when the generation ends.
 * Rejects with the error text of the step that failed.
 */
export async function generateSystemPrompt(model: string, description: string, sink: GenerationSink): Promise<void> {
  let conversationId: string | null = null;
  let unlisten: (() => void) | null = null;
  try {
    const conversation = await chatApi.createConversation(model, promptMetaPrompt);
    conversationId = conversation.id;
    unlisten = await listenEvent<ChatStreamEvent>("chat-stream", ({ payload }) => {
      if (payload.conversation_id !== conversation.id) return;
      if (payload.content) sink.text(payload.content);
      if (payload.done) sink.ended();
    });
    await chatApi.saveMessage(conversation.id, "user", description);
    await chatApi.stream(
      conversation.id,
      model,
      [
        { role: "system", content: promptMetaPrompt },
        { role: "user", content: description },
      ],
      defaultSamplingSettings.temperature,
      4096,
      [],
      false,
      requestSampling(defaultSamplingSettings, defaultSamplingSettings),
    );
    const done = conversation.id;
    conversationId = null;
    await chatApi.deleteConversation(done);
  } catch (reason) {
    throw errorText(reason);
  } finally {
    unlisten?.();
    if (conversationId !== null) {
      await chatApi.deleteConversation(conversationId).catch((reason: unknown) => {
        console.error("Could not delete the temporary conversation:", reason);
      });
    }
  }
}
