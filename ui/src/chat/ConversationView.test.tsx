import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { emptyLiveReply } from "./chatRules";
import { ConversationView, type Drafts } from "./ConversationView";

const drafts: Drafts = new Map();

function View({ sending }: { sending: boolean }) {
  return (
    <ConversationView
      conversationId="c1"
      drafts={drafts}
      model="m.gguf"
      messages={[]}
      live={emptyLiveReply("c1")}
      sending={sending}
      sendingHere={sending}
      mcpCount={0}
      onSend={vi.fn(async () => true)}
    />
  );
}

describe("ConversationView's message box", () => {
  it.each([
    ["gets the focus back when the send ends", () => {}, true],
    ["leaves it where the user took the view meanwhile", () => fireEvent.pointerDown(screen.getByTestId("conversation-scroll")), false],
    ["leaves it after a key moved the view meanwhile", () => fireEvent.keyDown(document.body, { key: "PageUp" }), false],
    [
      "leaves it on what the user focused meanwhile",
      () => {
        const elsewhere = document.createElement("button");
        document.body.append(elsewhere);
        elsewhere.focus();
      },
      false,
    ],
  ])("%s", (_what, meanwhile, focused) => {
    const { rerender } = render(<View sending={false} />);
    const box = screen.getByPlaceholderText("Type a message...");
    box.focus();
    // Disabled while the reply arrives, the box loses the focus, as it does in the view.
    box.blur();
    rerender(<View sending />);
    meanwhile();
    rerender(<View sending={false} />);
    expect(box === document.activeElement).toBe(focused);
  });
});
