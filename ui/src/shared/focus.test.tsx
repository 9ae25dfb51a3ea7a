import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useRef, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { openableProps, useFocusTrap } from "./focus";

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
