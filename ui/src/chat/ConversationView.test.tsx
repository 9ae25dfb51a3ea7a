import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { emptyLiveReply } from "./chatRules";
import { ConversationView, type Drafts } from "./ConversationView";
import { PASTE_MAX_BYTES } from "../shared/pasteBound";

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

describe("ConversationView's message box takes a paste", () => {
  // A paste into "ab|cd" with "b" selected: the box's own three bytes stay, the paste fills the rest.
  const room = PASTE_MAX_BYTES - 3;
  it.each([
    ["under the bound, untouched", "x".repeat(1000), null],
    ["exactly filling the bound, untouched", "x".repeat(room), null],
    ["over the bound, cut to it", "é".repeat(room), `${"é".repeat(Math.floor(room / 2))}`],
  ])("%s", (_what, text, kept) => {
    drafts.clear();
    render(<View sending={false} />);
    const box = screen.getByPlaceholderText<HTMLTextAreaElement>("Type a message...");
    fireEvent.change(box, { target: { value: "abcd" } });
    box.setSelectionRange(1, 2);
    const pasted = fireEvent.paste(box, { clipboardData: { getData: (kind: string) => (kind === "text/plain" ? text : "") } });
    if (kept === null) {
      // The view inserts the text itself.
      expect(pasted).toBe(true);
      expect(screen.queryByRole("status")).toBeNull();
    } else {
      expect(pasted).toBe(false);
      expect(box.value).toBe(`a${kept}cd`);
      expect(new TextEncoder().encode(box.value).length).toBe(PASTE_MAX_BYTES - 1);
      expect(screen.getByRole("status")).toHaveTextContent(
        `Pasted text cut to ${kept.length.toLocaleString()} of ${room.toLocaleString()} characters`,
      );
      // Typing on clears the note.
      fireEvent.input(box, { target: { value: `${box.value}!` } });
      expect(screen.queryByRole("status")).toBeNull();
    }
  });
});
