import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useRef, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { openableProps, useFocusTrap, useKeepFocus } from "./focus";

function Trapped({ label, onEscape, children }: { label: string; onEscape?: () => void; children?: React.ReactNode }) {
  const area = useRef<HTMLDivElement>(null);
  useFocusTrap(area, onEscape);
  return (
    <div ref={area} data-testid={label}>
      <button type="button">{label} first</button>
      <button type="button" disabled>
        {label} off
      </button>
      <button type="button">{label} last</button>
      {children}
    </div>
  );
}

describe("useFocusTrap", () => {
  it("keeps Tab and Shift+Tab inside, and brings the focus in from the page behind", async () => {
    render(
      <>
        <a href="#behind">Behind</a>
        <Trapped label="wizard" />
      </>,
    );
    screen.getByText("Behind").focus();
    await userEvent.tab();
    expect(screen.getByText("wizard first")).toHaveFocus();
    await userEvent.tab();
    expect(screen.getByText("wizard last")).toHaveFocus();
    await userEvent.tab();
    expect(screen.getByText("wizard first")).toHaveFocus();
    await userEvent.tab({ shift: true });
    expect(screen.getByText("wizard last")).toHaveFocus();
  });

  it("of a trap inside another only the inner one acts, Escape included", async () => {
    const outerEscape = vi.fn();
    const innerEscape = vi.fn();
    function Both() {
      const [inner, setInner] = useState(true);
      return (
        <Trapped label="outer" onEscape={outerEscape}>
          {inner && <Trapped label="inner" onEscape={() => { innerEscape(); setInner(false); }} />}
        </Trapped>
      );
    }
    render(<Both />);
    screen.getByText("inner last").focus();
    await userEvent.tab();
    expect(screen.getByText("inner first")).toHaveFocus();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(innerEscape).toHaveBeenCalledTimes(1);
    expect(outerEscape).not.toHaveBeenCalled();
    screen.getByText("outer last").focus();
    await userEvent.tab();
    expect(screen.getByText("outer first")).toHaveFocus();
  });
});

describe("openableProps", () => {
  it("Enter and Space on the card open it; keys on a control inside stay that control's", async () => {
    const open = vi.fn();
    const inner = vi.fn();
    render(
      <article data-testid="card" {...openableProps(open, false)}>
        <button type="button" onClick={inner}>
          Pull
        </button>
      </article>,
    );
    const card = screen.getByTestId("card");
    expect(card).toHaveAttribute("aria-expanded", "false");
    card.focus();
    await userEvent.keyboard("{Enter}");
    await userEvent.keyboard(" ");
    expect(open).toHaveBeenCalledTimes(2);
    screen.getByText("Pull").focus();
    await userEvent.keyboard("{Enter}");
    expect(inner).toHaveBeenCalledTimes(1);
    expect(open).toHaveBeenCalledTimes(2);
  });
});

/** A step whose button is disabled while its work runs, and offers Continue once it is done. */
function Step({ busy, done }: { busy: boolean; done: boolean }) {
  const card = useRef<HTMLDivElement>(null);
  useKeepFocus(card, [busy, done], ":not([data-back])");
  return (
    <>
      <button type="button">Elsewhere</button>
      <div ref={card} data-testid="card">
        <button type="button" data-back disabled={busy}>
          Back
        </button>
        <button type="button" disabled={busy || done}>
          Start
        </button>
        {done && <button type="button">Continue</button>}
      </div>
    </>
  );
}

describe("useKeepFocus", () => {
  it.each([
    { where: "the pressed button", focus: "Start", whileBusy: "card", after: "Continue" },
    { where: "a control the user chose meanwhile", focus: "Elsewhere", whileBusy: "Elsewhere", after: "Elsewhere" },
  ])("keeps the keys with the step while its work runs and after, the focus starting on $where", ({ focus, whileBusy, after }) => {
    const { rerender } = render(<Step busy={false} done={false} />);
    const on = (name: string) => (name === "card" ? screen.getByTestId("card") : screen.getByText(name));
    act(() => on(focus).focus());
    rerender(<Step busy done={false} />);
    expect(on(whileBusy)).toHaveFocus();
    rerender(<Step busy={false} done />);
    expect(on(after)).toHaveFocus();
  });
});
