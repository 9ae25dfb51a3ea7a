import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, listenEvent, type Unlisten } from "../shared/bridge";
import { frameBatch, STREAM_DRAW_MS } from "../shared/frameBatch";
import { prepareParsing } from "./render/markdownParser";
import { queryKeys } from "../shared/queryKeys";
import { serverApi } from "../server/serverApi";
import { chatApi } from "./chatApi";
import { chatFailures } from "./chatFailures";
import { applyStreamEvents, cleanCompletion, emptyLiveReply, requestMessages, requestSampling, shownSampling, TITLE_INSTRUCTION, type LiveReply } from "./chatRules";
import { prePromptStore } from "./prePromptStore";
import { defaultSamplingSettings, samplingSettingsStore } from "./samplingSettingsStore";
import type { ChatStreamEvent } from "./types";

export interface ChatSendSettings {
  /** The loaded model's name; empty when none is loaded. */
  model: string;
  systemPrompt: string;
  contextLength: number;
  mcpServerIds: string[];
}

/** Asks the server for a short title of a conversation's first message and stores it; failures are ignored. */
function requestTitle(conversationId: string, text: string, onStored: () => void) {
  serverApi
    .complete(
      [
        { role: "system", content: TITLE_INSTRUCTION },
        { role: "user", content: text },
      ],
      0.3,
      20,
    )
    .then(async (answer) => {
      const title = cleanCompletion(answer);
      if (title === "") return;
      await chatApi.updateTitle(conversationId, title);
      onStored();
    })
    .catch(() => {});
}

/**
 * Hands `name` events to `handler` until the returned function is called, also when the registration ends
 * only after that (the view may have moved on before the subscription was registered).
 */
function listenUntilReleased<T>(name: string, handler: (payload: T) => void): () => void {
  let released = false;
  let unlisten: Unlisten | undefined;
  listenEvent<T>(name, ({ payload }) => {
    if (!released) handler(payload);
  }).then(
    (stop) => {
      if (released) stop();
      else unlisten = stop;
    },
    (reason) => console.error(`Could not listen to ${name}:`, reason),
  );
  return () => {
    released = true;
    unlisten?.();
  };
}

/**
 * The running reply of the active conversation and the send that produces it. Listens to "chat-stream" for
 * the active conversation only, and applies the events that arrive at most once per animation frame and
 * once per STREAM_DRAW_MS, and at once when an end event arrives.
 */
export function useChatSession(activeId: string | null, settings: ChatSendSettings) {
  const client = useQueryClient();
  const [live, setLive] = useState<LiveReply>(() => emptyLiveReply());
  const [sendingId, setSendingId] = useState<string | null>(null);
  // The conversation of this page's own send while it runs.
  const sendingTo = useRef<string | null>(null);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  const [batch] = useState(() =>
    frameBatch<ChatStreamEvent>((events) => {
      const conversationId = events[0].conversation_id;
      setLive((reply) => applyStreamEvents(reply, conversationId, events));
    }, STREAM_DRAW_MS),
  );
  const flush = batch.flush;

  useEffect(() => {
    if (!activeId) return;
    const release = listenUntilReleased<ChatStreamEvent>("chat-stream", (payload) => {
      if (payload.conversation_id !== activeId) return;
      batch.push(payload);
      // A reply's end is handed on at once, not after the draw interval: its last text then shows before
      // the saved copy of the reply is drawn.
      if (payload.done) batch.flush();
    });
    return () => {
      release();
      batch.cancel();
    };
  }, [activeId, batch]);

  // A reply the core stored that this page did not ask for (a stream started before the page was loaded
  // again after a crash): the stored reply replaces the part of it that reached this page.
  useEffect(() => {
    let released = false;
    const release = listenUntilReleased<{ conversation_id: string }>("chat-reply-saved", (payload) => {
      const id = payload.conversation_id;
      if (sendingTo.current === id) return;
      void Promise.all([
        client.invalidateQueries({ queryKey: queryKeys.messages(id) }),
        client.invalidateQueries({ queryKey: queryKeys.conversations }),
      ]).then(() => {
        if (released || sendingTo.current === id) return;
        batch.cancel();
        setLive((reply) => (reply.conversationId === id ? { ...reply, text: "", toolCalls: [] } : reply));
      });
    });
    return () => {
      released = true;
      release();
    };
  }, [client, batch]);

  const send = useCallback(
    async (conversationId: string, input: string): Promise<boolean> => {
      const text = input.trim();
      const { model, systemPrompt, contextLength, mcpServerIds } = settingsRef.current;
      if (text === "" || model === "" || sendingTo.current !== null) return false;
      sendingTo.current = conversationId;
      prepareParsing();
      setSendingId(conversationId);
      batch.cancel();
      setLive(emptyLiveReply(conversationId));
      chatFailures.getState().forget(conversationId);
      const refresh = () =>
        Promise.all([
          client.invalidateQueries({ queryKey: queryKeys.messages(conversationId) }),
          client.invalidateQueries({ queryKey: queryKeys.conversations }),
        ]);
      let failure: string | null = null;
      try {
        await chatApi.saveMessage(conversationId, "user", text);
        const stored = await chatApi.getMessages(conversationId);
        const first = stored.filter((message) => message.role === "user").length === 1;
        void refresh();
        const messages = requestMessages(prePromptStore.getState().prePrompt, systemPrompt, stored);
        // What the settings show is what the server is asked for.
        const sampling = samplingSettingsStore.getState().getSettings(model);
        const temperature = shownSampling(sampling, defaultSamplingSettings).temperature;
        const extra = requestSampling(sampling, defaultSamplingSettings);
        // The core stores the reply when the stream ends, even when this page is gone by then.
        await chatApi.stream(conversationId, model, messages, temperature, contextLength, mcpServerIds, true, extra);
        // The saved reply is on screen before the streamed copy goes.
        await refresh();
        if (first) requestTitle(conversationId, text, () => void client.invalidateQueries({ queryKey: queryKeys.conversations }));
      } catch (reason) {
        failure = `Error: ${errorText(reason)}`;
        // Kept past this page, so the failure shows whenever the conversation is opened again.
        chatFailures.getState().remember(conversationId, failure);
        // What arrived before the failure is stored, marked as cut off: it shows from the store.
        await refresh().catch(() => {});
      }
      flush();
      setLive((reply) => {
        if (reply.conversationId !== conversationId) return failure === null ? reply : { ...emptyLiveReply(conversationId), error: failure };
        // The error shows under the stored reply until the next send.
        return failure === null ? { ...reply, text: "", toolCalls: [] } : { ...reply, text: "", toolCalls: [], error: failure };
      });
      sendingTo.current = null;
      setSendingId(null);
      return true;
    },
    [client, flush],
  );

  return { live, sendingId, sending: sendingId !== null, send };
}
