import { create } from "zustand";

/**
 * The last failed send of each conversation, kept while the app runs (also while the chat page is not
 * shown), so a reply that failed elsewhere shows its error when its conversation is opened again. A
 * conversation's next send forgets it.
 */
interface ChatFailuresState {
  failures: Readonly<Record<string, string>>;
  remember: (conversationId: string, error: string) => void;
  forget: (conversationId: string) => void;
}

export const chatFailures = create<ChatFailuresState>((set, get) => ({
  failures: {},
  remember: (conversationId, error) => set({ failures: { ...get().failures, [conversationId]: error } }),
  forget: (conversationId) => {
    if (!Object.prototype.hasOwnProperty.call(get().failures, conversationId)) return;
    const failures = { ...get().failures };
    delete failures[conversationId];
    set({ failures });
  },
}));

/** The kept failure of a conversation; null when there is none. */
export const useChatFailure = (conversationId: string | null) =>
  chatFailures((state) => (conversationId !== null && Object.prototype.hasOwnProperty.call(state.failures, conversationId) ? state.failures[conversationId] : null));
