import { create } from "zustand";

export const PRE_PROMPT_KEY = "kestrune-pre-prompt";

/** The stored pre-prompt, plain text; empty when absent or unreadable. */
export function loadPrePrompt(): string {
  try {
    return window.localStorage.getItem(PRE_PROMPT_KEY) ?? "";
  } catch {
    return "";
  }
}

interface PrePromptState {
  prePrompt: string;
  setPrePrompt: (text: string) => void;
}

/** The global pre-prompt put before every chat's system prompt. */
export const prePromptStore = create<PrePromptState>((set) => ({
  prePrompt: loadPrePrompt(),
  setPrePrompt: (text) => {
    try {
      window.localStorage.setItem(PRE_PROMPT_KEY, text);
    } catch (reason) {
      console.error("Could not store the pre-prompt:", reason);
    }
    set({ prePrompt: text });
  },
}));
