/**
 * A conversation whose drawing brought the page down must stay reachable: were it opened again the same way
 * by itself, every visit of the chat page would end like the last. The chat page notes which conversation it
 * shows; a page that the shell loaded again after its process ended opens none by itself and draws the noted
 * one as plain text.
 */

const OPEN_CONVERSATION_KEY = "kestrune-chat-open";

export interface CrashRecovery {
  /** The conversation shown when the previous page ended, if the chat page was showing one. */
  suspect: string | null;
}

let recovery: CrashRecovery | null | undefined;

/** Null on an ordinary page; after a crash reload, what the previous page left noted. Read once per page. */
export function crashRecovery(): CrashRecovery | null {
  if (recovery === undefined) {
    recovery = null;
    if (typeof window !== "undefined" && window.__kestrune_reloaded_after_crash === true) {
      let suspect: string | null = null;
      try {
        suspect = window.localStorage.getItem(OPEN_CONVERSATION_KEY);
      } catch {
        // Storage unavailable: nothing was noted.
      }
      recovery = { suspect };
    }
  }
  return recovery;
}

/** Notes the conversation the chat page shows (null: none). */
export function noteOpenConversation(id: string | null) {
  // Read before the first note replaces what the previous page left.
  crashRecovery();
  try {
    if (id === null) window.localStorage.removeItem(OPEN_CONVERSATION_KEY);
    else window.localStorage.setItem(OPEN_CONVERSATION_KEY, id);
  } catch {
    // Storage unavailable: the page still works, only without this note.
  }
}

/** For tests: forget what was read. */
export function resetCrashRecovery() {
  recovery = undefined;
}
