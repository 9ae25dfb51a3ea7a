import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { clampMenuPosition, ContextMenuArea, ContextMenuProvider, type ContextMenuItem } from "./contextMenu";

const viewport = { width: 1000, height: 700 };
const size = { width: 160, height: 120 };

describe("clampMenuPosition", () => {
  it.each([
    ["fits where it opens", 100, 100, { x: 100, y: 100 }],
    ["10 px from the right edge ends 8 px inside", 990, 100, { x: 832, y: 100 }],
    ["past the bottom ends 8 px above it", 100, 650, { x: 100, y: 572 }],
    ["in the corner moves both ways", 995, 695, { x: 832, y: 572 }],
    ["ending exactly at the edge stays", 840, 580, { x: 840, y: 580 }],
  ])("%s", (_what, x, y, expected) => {
    expect(clampMenuPosition(x, y, size, viewport)).toEqual(expected);
  });
});

function renderArea(items: ContextMenuItem[] | (() => ContextMenuItem[])) {
  return render(
    <ContextMenuProvider>
      <div data-testid="list" style={{ overflow: "auto" }}>
        <ContextMenuArea items={items} className="row">
          Row
        </ContextMenuArea>
      </div>
    </ContextMenuProvider>,
  );
}

describe("ContextMenuArea", () => {
  it("opens at the pointer, runs an entry and closes; disabled entries are inert", async () => {
    const inspect = vi.fn();
    const remove = vi.fn();
    renderArea([
      { label: "Inspect", onClick: inspect },
      { separator: true },
      { label: "Copy", onClick: vi.fn(), disabled: true },
      { label: "Delete", onClick: remove, danger: true },
    ]);

    const event = fireEvent.contextMenu(screen.getByText("Row"), { clientX: 40, clientY: 50 });
    expect(event).toBe(false); // default cancelled
    const menu = screen.getByRole("menu");
    expect(menu.style.left).toBe("40px");
    expect(menu.style.top).toBe("50px");
    expect(screen.getAllByRole("separator")).toHaveLength(1);
    expect(screen.getByRole("menuitem", { name: "Copy" })).toBeDisabled();

    await userEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    expect(remove).toHaveBeenCalledTimes(1);
    expect(inspect).not.toHaveBeenCalled();
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("opens nothing for an empty list but still cancels the web view's menu", () => {
    const items = vi.fn(() => []);
    renderArea(items);
    const event = fireEvent.contextMenu(screen.getByText("Row"), { clientX: 10, clientY: 10 });
    expect(items).toHaveBeenCalledTimes(1);
    expect(event).toBe(false);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each([
    ["a scroll anywhere", () => fireEvent.scroll(screen.getByTestId("list"))],
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
    ["a press outside", () => fireEvent.mouseDown(document.body)],
  ])("closes on %s", (_what, close) => {
    renderArea([{ label: "Inspect", onClick: vi.fn() }]);
    fireEvent.contextMenu(screen.getByText("Row"), { clientX: 10, clientY: 10 });
    fireEvent.mouseDown(screen.getByRole("menu"));
    expect(screen.getByRole("menu")).toBeInTheDocument();
    close();
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("ContextMenuArea from the keyboard", () => {
  function renderRows(dialogClose = vi.fn()) {
    const remove = vi.fn();
    const rename = vi.fn();
    render(
      <ContextMenuProvider>
        <ContextMenuArea
          items={[
            { label: "Rename", onClick: rename },
            { separator: true },
            { label: "Copy", onClick: vi.fn(), disabled: true },
            { label: "Delete", onClick: remove, danger: true },
          ]}
        >
          <button type="button">Row</button>
        </ContextMenuArea>
      </ContextMenuProvider>,
    );
    document.addEventListener("keydown", dialogClose);
    return { remove, rename, row: screen.getByRole("button", { name: "Row" }) };
  }

  it.each([
    ["Shift+F10", "{Shift>}{F10}{/Shift}"],
    ["the Menu key", "{ContextMenu}"],
  ])("%s opens the focused row's menu at its first entry; arrows skip what is disabled, Enter runs one", async (_what, keys) => {
    const { remove, rename, row } = renderRows();
    row.focus();
    await userEvent.keyboard(keys);
    expect(screen.getByRole("menuitem", { name: "Rename" })).toHaveFocus();
    await userEvent.keyboard("{ArrowDown}");
    expect(screen.getByRole("menuitem", { name: "Delete" })).toHaveFocus();
    await userEvent.keyboard("{ArrowDown}");
    expect(screen.getByRole("menuitem", { name: "Rename" })).toHaveFocus();
    await userEvent.keyboard("{ArrowUp}{Enter}");
    expect(remove).toHaveBeenCalledTimes(1);
    expect(rename).not.toHaveBeenCalled();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(row).toHaveFocus();
  });

  it("Escape closes only the menu and gives the focus back to the row", async () => {
    const behind = vi.fn();
    const { row } = renderRows(behind);
    row.focus();
    await userEvent.keyboard("{Shift>}{F10}{/Shift}");
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(row).toHaveFocus();
    expect(behind.mock.calls.filter(([event]) => (event as KeyboardEvent).key === "Escape")).toHaveLength(0);
    document.removeEventListener("keydown", behind);
  });
});
