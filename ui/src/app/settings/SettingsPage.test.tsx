import { act, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../../test/fakeHost";
import { renderPage } from "../../test/renderPage";
import { deleteAllModels } from "./deleteAllModels";
import { SettingsPage } from "./SettingsPage";

afterEach(() => localStorage.clear());

describe("deleteAllModels", () => {
  it("deletes one after the other and stops at the first failure", async () => {
    const progress: string[] = [];
    const removed: string[] = [];
    const outcome = await deleteAllModels(
      ["a.gguf", "b.gguf", "c.gguf"],
      async (name) => {
        if (name === "b.gguf") throw "Failed to delete model: Permission denied";
        removed.push(name);
      },
      (text) => progress.push(text),
    );
    expect(outcome).toEqual({ deleted: 1, failed: { name: "b.gguf", error: "Failed to delete model: Permission denied" } });
    expect(removed).toEqual(["a.gguf"]);
    expect(progress).toEqual(["Deleting 0 / 3...", "Deleting 1 / 3...", "Deleting 2 / 3..."]);
  });
});

const model = (name: string) => ({ name, model: name, modified_at: "2025-03-05T10:00:00Z", size: 1024, digest: "", details: null });

function serve(names: string[], failOn?: string) {
  let models = names.map(model);
  const answers: { resolve: () => void; name: string }[] = [];
  const { host } = installFakeHost(async (name, args) => {
    switch (name) {
      case "server_health":
        return { connected: false, loading: false, version: null, error: "Connection refused" };
      case "list_local_models":
        return models;
      case "get_models_dir":
        return "/home/u/.kestrune/models";
      case "server_install_status":
        return { installed: true, local_path: "/home/u/.kestrune/llama-server", running: false };
      case "delete_local_model":
        // Each deletion waits until the test lets it answer.
        await new Promise<void>((resolve) => answers.push({ resolve, name: String(args.name) }));
        if (args.name === failOn) throw `Failed to delete model: ${String(args.name)} is busy`;
        models = models.filter((m) => m.name !== args.name);
        return null;
      default:
        return null;
    }
  });
  const answerNext = async () => {
    await vi.waitFor(() => expect(answers.length).toBeGreaterThan(0));
    await act(async () => answers.shift()!.resolve());
  };
  return { host, answerNext };
}

describe("SettingsPage", () => {
  it("shows only the everyday sections until Advanced is switched on, and remembers the switch", async () => {
    serve([]);
    renderPage(<SettingsPage />);
    const titles = () => screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent);
    expect(titles()).toEqual(["Appearance", "Global Pre-Prompt", "Keyboard Shortcuts", "Setup Wizard", "About"]);
    expect(screen.getByText("Kestrune")).toBeInTheDocument();
    expect(screen.getByText("Version 0.1.0")).toBeInTheDocument();

    await userEvent.click(screen.getByRole("switch", { name: "Advanced" }));
    expect(localStorage.getItem("kestrune-show-advanced")).toBe("true");
    expect(await screen.findByText("/home/u/.kestrune/models")).toBeInTheDocument();
    expect(screen.getByText("Connection refused")).toBeInTheDocument();
    expect(titles()).toContain("llama-server Installation");
    expect(await screen.findByText(/Server is installed but not running/)).toBeInTheDocument();
  });

  it("outlines the stored choice, System included, and stores pre-prompt edits whole", async () => {
    serve([]);
    renderPage(<SettingsPage />);
    await userEvent.click(screen.getByRole("button", { name: /System/ }));
    expect(screen.getByRole("button", { name: /System/ })).toHaveAttribute("aria-pressed", "true");
    expect(localStorage.getItem("kestrune-theme")).toBe("system");

    const area = screen.getByPlaceholderText("e.g. Always respond in English. Be concise.");
    await userEvent.type(area, "Be brief");
    expect(localStorage.getItem("kestrune-pre-prompt")).toBe("Be brief");
    await userEvent.clear(area);
    expect(localStorage.getItem("kestrune-pre-prompt")).toBe("");
  });

  it("deletes all models in turn, and says so on the page when one fails", async () => {
    localStorage.setItem("kestrune-show-advanced", "true");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { host, answerNext } = serve(["a.gguf", "b.gguf", "c.gguf"], "b.gguf");
    renderPage(<SettingsPage />);

    await userEvent.click(await screen.findByRole("button", { name: "Remove all downloaded models (3)" }));
    expect(screen.getByText("Delete all 3 models?")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Delete All" }));
    expect(await screen.findByText("Deleting 1 / 3...")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Deleting..." })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDisabled();
    await answerNext();
    expect(await screen.findByText("Deleting 2 / 3...")).toBeInTheDocument();
    await answerNext();

    expect(await screen.findByRole("alert")).toHaveTextContent("Could not delete b.gguf: Failed to delete model: b.gguf is busy; 1 of 3 deleted");
    expect(screen.queryByText("Delete all 3 models?")).toBeNull();
    expect(host.invoke.mock.calls.filter(([name]) => name === "delete_local_model").map(([, args]) => args)).toEqual([
      { name: "a.gguf" },
      { name: "b.gguf" },
    ]);
    expect(await screen.findByRole("button", { name: "Remove all downloaded models (2)" })).toBeInTheDocument();
    expect(error).toHaveBeenCalledWith("Failed to delete models:", "Failed to delete model: b.gguf is busy");
  });
});
