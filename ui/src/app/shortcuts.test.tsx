import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter, useLocation } from "react-router-dom";
import { describe, expect, it } from "vitest";
import { GlobalShortcuts, shortcutAction } from "./shortcuts";

const body = document.body;
const field = (tag: string) => {
  const element = document.createElement(tag);
  return element;
};
const editable = () => {
  const element = document.createElement("div");
  element.contentEditable = "true";
  // jsdom does not derive isContentEditable from the attribute.
  Object.defineProperty(element, "isContentEditable", { value: true });
  return element;
};

describe("shortcutAction", () => {
  it.each([
    ["Ctrl+1", { key: "1", ctrlKey: true }, body, { kind: "navigate", to: "/" }],
    ["Ctrl+3 in a text field", { key: "3", ctrlKey: true }, field("input"), { kind: "navigate", to: "/models" }],
    ["Meta+5 in a text area", { key: "5", metaKey: true }, field("textarea"), { kind: "navigate", to: "/server" }],
    ["Ctrl+9", { key: "9", ctrlKey: true }, body, { kind: "navigate", to: "/settings" }],
    ["Ctrl+,", { key: ",", ctrlKey: true }, field("input"), { kind: "navigate", to: "/settings" }],
    ["Ctrl+0", { key: "0", ctrlKey: true }, body, null],
    ["a plain 3", { key: "3" }, body, null],
    ["? on the page", { key: "?" }, body, { kind: "help" }],
    ["? in a text field", { key: "?" }, field("input"), null],
    ["? in a select box", { key: "?" }, field("select"), null],
    ["? in an editable element", { key: "?" }, editable(), null],
    ["Ctrl+?", { key: "?", ctrlKey: true }, body, null],
  ])("%s", (_what, keys, target, action) => {
    expect(shortcutAction({ ctrlKey: false, metaKey: false, ...keys, target })).toEqual(action);
  });
});

function Where() {
  return <output data-testid="path">{useLocation().pathname}</output>;
}

describe("GlobalShortcuts", () => {
  it("moves to Models from inside a text field and leaves ? to the field", async () => {
    const user = userEvent.setup();
    let helpToggles = 0;
    window.addEventListener("toggle-shortcuts-help", () => (helpToggles += 1));
    render(
      <MemoryRouter initialEntries={["/chat"]}>
        <GlobalShortcuts />
        <input aria-label="Message" />
        <Where />
      </MemoryRouter>,
    );

    await user.click(screen.getByLabelText("Message"));
    await user.keyboard("?");
    expect(screen.getByLabelText("Message")).toHaveValue("?");
    expect(helpToggles).toBe(0);

    await user.keyboard("{Control>}3{/Control}");
    expect(screen.getByTestId("path")).toHaveTextContent("/models");
    expect(screen.getByLabelText("Message")).toHaveValue("?");

    await user.click(document.body);
    await user.keyboard("?");
    expect(helpToggles).toBe(1);
  });
});
