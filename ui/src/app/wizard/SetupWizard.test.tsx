import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter } from "react-router-dom";
import { describe, expect, it, vi } from "vitest";
import { DownloadProvider } from "../../server/download/DownloadProvider";
import { queryClientOptions } from "../../shared/queryClient";
import { installFakeHost } from "../../test/fakeHost";
import { SetupWizard } from "./SetupWizard";

const GiB = 1024 ** 3;

// A machine of 6 GB with the server installed and the given model files; `download` answers download_model.
function serve(download: () => Promise<unknown>, files: string[] = []) {
  return installFakeHost(async (name) => {
    switch (name) {
      case "get_system_memory":
        return { total_ram: 6 * GiB, available_ram: 3 * GiB, gpu_memory: 0, unified_memory: false };
      case "server_install_status":
        return { installed: true, local_path: "/h/.kestrune/llama-server", running: false };
      case "list_local_models":
        return files.map((file) => ({ name: file, size: GiB, modified_at: "2026-01-01T00:00:00Z", details: null }));
      case "server_health":
        return { connected: false, loading: false, version: null, error: null };
      case "download_model":
        return download();
      default:
        return null;
    }
  });
}

async function openModelStep() {
  const client = new QueryClient(queryClientOptions);
  render(
    <QueryClientProvider client={client}>
      <DownloadProvider>
        <MemoryRouter>
          <SetupWizard onComplete={vi.fn()} onSkip={vi.fn()} />
        </MemoryRouter>
      </DownloadProvider>
    </QueryClientProvider>,
  );
  expect(await screen.findByText("6 GB RAM")).toBeInTheDocument();
  await userEvent.click(screen.getByRole("button", { name: "Get Started" }));
  await userEvent.click(screen.getByRole("button", { name: /Coding & Development/ }));
  await userEvent.click(screen.getByRole("button", { name: "Next" }));
  // With 6 GB the 8B model is not offered and the 4B model is preselected.
  expect(screen.queryByText("Qwen3 8B")).toBeNull();
  expect(screen.getByRole("button", { name: /Qwen3 4B/ })).toHaveAttribute("aria-pressed", "true");
  await userEvent.click(screen.getByRole("button", { name: "Next" }));
}

async function openDownloadStep() {
  await openModelStep();
  expect(await screen.findByRole("heading", { name: "Download Qwen3 4B" })).toBeInTheDocument();
}

describe("the wizard's download step", () => {
  it("moves on when the provider reports the download complete", async () => {
    let finish = () => {};
    const { host } = serve(() => new Promise((resolve) => (finish = () => resolve(null))));
    await openDownloadStep();
    await userEvent.click(screen.getByRole("button", { name: "Download" }));
    expect(await screen.findByText("Starting download...")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Back" })).toBeDisabled();
    expect(host.invoke).toHaveBeenCalledWith("download_model", { repoId: "unsloth/Qwen3-4B-GGUF", filename: "Qwen3-4B-Q4_K_M.gguf" });

    finish();
    expect(await screen.findByRole("heading", { name: "Start the Server" })).toBeInTheDocument();
  });

  it("shows the provider's failure and offers the download again", async () => {
    serve(async () => {
      throw "Download failed with status: 404 Not Found";
    });
    await openDownloadStep();
    await userEvent.click(screen.getByRole("button", { name: "Download" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Download failed with status: 404 Not Found");
    expect(screen.getByRole("button", { name: "Download" })).toBeEnabled();
    expect(screen.getByRole("button", { name: "Back" })).toBeEnabled();
    expect(screen.getByRole("heading", { name: "Download Qwen3 4B" })).toBeInTheDocument();
  });

  it.each([
    ["Cancel", "Download Qwen3 4B"],
    ["Replace", "Start the Server"],
    ["Escape", "Download Qwen3 4B"],
  ])("asks over the wizard when the file is present, with the keys in the question; %s", async (answer, heading) => {
    let finish = () => {};
    const { host } = serve(() => new Promise((resolve) => (finish = () => resolve(null))), ["Qwen3-4B-Q4_K_M.gguf"]);
    await openModelStep();
    // The file is there: the wizard goes straight to the start; back to download it again.
    expect(await screen.findByRole("heading", { name: "Start the Server" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Back" }));
    await userEvent.click(screen.getByRole("button", { name: "Download" }));

    const question = await screen.findByRole("dialog", { name: "Replace the existing file?" });
    const zOf = (element: Element | null) => Number((element as HTMLElement | null)?.style.zIndex);
    expect(zOf(question.closest("[data-testid=modal-backdrop]"))).toBeGreaterThan(zOf(screen.getByTestId("setup-wizard")));
    expect(question).toHaveFocus();

    if (answer === "Escape") {
      await userEvent.tab();
      expect(question.contains(document.activeElement)).toBe(true);
      await userEvent.keyboard("{Escape}");
    } else await userEvent.click(screen.getByRole("button", { name: answer }));
    expect(screen.queryByRole("dialog")).toBeNull();
    if (answer === "Replace") finish();
    expect(await screen.findByRole("heading", { name: heading })).toBeInTheDocument();
    // The step takes the download as called off once the provider's pull has ended, a moment after the answer.
    await waitFor(() => expect(screen.getByRole("button", { name: "Back" })).toBeEnabled());
    if (answer !== "Replace") {
      expect(screen.getByRole("button", { name: "Download" })).toBeEnabled();
      expect(host.invoke).not.toHaveBeenCalledWith("download_model", expect.anything());
    }
  });
});
