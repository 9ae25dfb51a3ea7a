import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { queryClientOptions } from "../../shared/queryClient";
import { installFakeHost } from "../../test/fakeHost";
import { useLocalModels } from "../hooks";
import type { ModelInfo } from "../types";
import { COMPLETE_HOLD_MS, DownloadProgressCard, DownloadProvider, useDownload } from "./DownloadProvider";

const MiB = 1024 * 1024;

/** Shows what the provider offers and lets the test start downloads; reads the local models as a page would. */
function Probe() {
  useLocalModels();
  const { activePull, isPulling, errorToast, pull } = useDownload();
  return (
    <div>
      <button type="button" onClick={() => pull("org/a", "Alpha-Q4_K_M.gguf")}>
        pull alpha
      </button>
      <button type="button" onClick={() => pull("org/b", "Beta.GGUF")}>
        pull beta
      </button>
      <button
        type="button"
        onClick={() => {
          pull("org/a", "Alpha-Q4_K_M.gguf");
          pull("org/b", "Beta.GGUF");
        }}
      >
        pull both
      </button>
      <output data-testid="pulling">{String(isPulling)}</output>
      <output data-testid="pull">{activePull ? JSON.stringify(activePull) : "none"}</output>
      <output data-testid="error">{errorToast ? `${errorToast.modelName}: ${errorToast.message}` : "none"}</output>
    </div>
  );
}

interface Download {
  args: Record<string, unknown>;
  listening: number;
  resolve: () => void;
  reject: (text: string) => void;
}

/** A core whose downloads finish when the test says so. */
function setUp(localModels: ModelInfo[] = []) {
  const downloads: Download[] = [];
  const fake = installFakeHost((name, args) => {
    if (name === "list_local_models") return Promise.resolve(localModels);
    if (name !== "download_model") return Promise.resolve(null);
    return new Promise((resolve, reject) => {
      downloads.push({ args, listening: fake.listenerCount("pull-progress"), resolve: () => resolve(null), reject });
    });
  });
  const client = new QueryClient(queryClientOptions);
  render(
    <QueryClientProvider client={client}>
      <DownloadProvider>
        <Probe />
        <DownloadProgressCard />
      </DownloadProvider>
    </QueryClientProvider>,
  );
  const listings = () => fake.host.invoke.mock.calls.filter(([name]) => name === "list_local_models").length;
  const emit = (status: string, total: number, completed: number) =>
    act(() => fake.emit("pull-progress", { status, digest: "", total, completed }));
  const pullState = () => {
    const text = screen.getByTestId("pull").textContent ?? "none";
    return text === "none" ? null : JSON.parse(text);
  };
  return { ...fake, downloads, listings, emit, pullState };
}

const flush = () => act(async () => {});

afterEach(() => {
  vi.useRealTimers();
});

describe("DownloadProvider", () => {
  it("starts one download for two pulls in one instant, listening first, and follows its events", async () => {
    const now = vi.spyOn(Date, "now");
    const core = setUp();
    await userEvent.click(screen.getByText("pull both"));
    await flush();

    expect(core.downloads.map((d) => d.args)).toEqual([{ repoId: "org/a", filename: "Alpha-Q4_K_M.gguf" }]);
    expect(core.downloads[0].listening).toBe(1);
    expect(screen.getByTestId("pulling")).toHaveTextContent("true");
    expect(core.pullState()).toEqual({
      modelName: "Alpha-Q4_K_M",
      status: "Starting download...",
      percent: 0,
      speed: "—",
      eta: "—",
      downloaded: "0 B",
      total: "—",
    });
    expect(screen.getByTestId("download-progress")).toHaveTextContent("Alpha-Q4_K_M0%Starting download...—");

    const status = "downloading Alpha-Q4_K_M-with-a-long-tail.gguf";
    for (const [at, mib] of [[1000, 10], [1100, 20], [1200, 30]]) {
      now.mockReturnValue(at);
      core.emit(status, 100 * MiB, mib * MiB);
    }
    expect(core.pullState()).toEqual({
      modelName: "Alpha-Q4_K_M",
      status,
      percent: 30,
      speed: "100.0 MB/s",
      eta: "1s",
      downloaded: "30.0 MB",
      total: "100.0 MB",
    });
    const card = screen.getByTestId("download-progress");
    expect(card).toHaveTextContent(`${status.slice(0, 35)}...`);
    expect(card).toHaveTextContent("30%");

    // A second pull while one runs is ignored.
    await userEvent.click(screen.getByText("pull beta"));
    await flush();
    expect(core.downloads).toHaveLength(1);
  });

  it("holds Complete! for 3 s, reloads the local models, then frees the way for the next download", async () => {
    const core = setUp();
    await userEvent.click(screen.getByText("pull alpha"));
    await flush();
    core.emit("downloading Alpha-Q4_K_M.gguf", 4 * MiB, 2 * MiB);
    await waitFor(() => expect(core.listings()).toBeGreaterThan(0));
    const listedBefore = core.listings();
    // The last byte is not the end: the file is put in place after it, and may still fail.
    core.emit("downloading Alpha-Q4_K_M.gguf", 4 * MiB, 4 * MiB);
    expect(screen.getByTestId("download-progress")).toHaveTextContent("100%");
    expect(screen.getByTestId("download-progress")).not.toHaveTextContent("Complete!");

    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await act(async () => core.downloads[0].resolve());
    expect(core.listenerCount("pull-progress")).toBe(0);
    expect(core.pullState()).toMatchObject({ status: "Complete!", percent: 100, speed: "—", eta: "—", downloaded: "4.0 MB", total: "4.0 MB" });
    expect(screen.getByTestId("download-progress")).toHaveTextContent("Complete!");
    await flush();
    expect(core.listings()).toBe(listedBefore + 1);

    act(() => vi.advanceTimersByTime(COMPLETE_HOLD_MS - 1));
    fireEvent.click(screen.getByText("pull beta"));
    await flush();
    expect(core.downloads).toHaveLength(1);
    expect(screen.getByTestId("pulling")).toHaveTextContent("true");

    act(() => vi.advanceTimersByTime(1));
    expect(core.pullState()).toBeNull();
    expect(screen.getByTestId("pulling")).toHaveTextContent("false");
    expect(screen.queryByTestId("download-progress")).toBeNull();
    fireEvent.click(screen.getByText("pull beta"));
    await flush();
    expect(core.downloads.map((d) => d.args.filename)).toEqual(["Alpha-Q4_K_M.gguf", "Beta.GGUF"]);
    expect(core.pullState()).toMatchObject({ modelName: "Beta" });
  });

  it("follows the status of a download without a length and ends at Complete! and 100", async () => {
    const core = setUp();
    await userEvent.click(screen.getByText("pull beta"));
    await flush();
    core.emit("downloading Beta.GGUF", 0, 5000);
    core.emit("downloading Beta.GGUF", 0, 9000);
    expect(core.pullState()).toMatchObject({ status: "downloading Beta.GGUF", percent: 0, speed: "—", downloaded: "0 B", total: "—" });
    core.emit("complete", 0, 0);
    expect(core.pullState()).toMatchObject({ status: "complete", percent: 0 });
    await act(async () => core.downloads[0].resolve());
    expect(core.pullState()).toMatchObject({ status: "Complete!", percent: 100, downloaded: "0 B", total: "—" });
  });

  it("shows a failure until dismissed or until the next download starts", async () => {
    const core = setUp();
    await userEvent.click(screen.getByText("pull alpha"));
    await flush();
    await act(async () => core.downloads[0].reject("Download failed with status: 404 Not Found"));

    expect(core.listenerCount("pull-progress")).toBe(0);
    expect(screen.queryByTestId("download-progress")).toBeNull();
    expect(screen.getByTestId("pulling")).toHaveTextContent("false");
    const card = screen.getByTestId("download-error");
    expect(card).toHaveTextContent("Download Failed");
    expect(card).toHaveTextContent("Alpha-Q4_K_M");
    expect(card).toHaveTextContent("Download failed with status: 404 Not Found");

    await userEvent.click(screen.getByText("pull beta"));
    await flush();
    expect(screen.queryByTestId("download-error")).toBeNull();
    expect(screen.getByTestId("error")).toHaveTextContent("none");
    await act(async () => core.downloads[1].reject("Download error: connection reset"));
    await userEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByTestId("download-error")).toBeNull();
  });

  it("asks before replacing a file of the same name and downloads only when told to", async () => {
    const existing: ModelInfo = { name: "Beta.GGUF", model: "Beta.GGUF", modified_at: "", size: 4, digest: "", details: null };
    const core = setUp([existing]);
    await userEvent.click(screen.getByText("pull beta"));
    const dialog = await screen.findByRole("dialog", { name: "Replace the existing file?" });
    expect(dialog).toHaveTextContent("Beta.GGUF is already in your models folder.");
    expect(screen.getByTestId("pulling")).toHaveTextContent("true");
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByTestId("pulling")).toHaveTextContent("false");
    expect(core.downloads).toHaveLength(0);
    expect(core.pullState()).toBeNull();

    // Another name goes ahead without a question; the same name goes ahead once confirmed.
    await userEvent.click(screen.getByText("pull alpha"));
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    await act(async () => core.downloads[0].reject("Download failed: refused"));
    await userEvent.click(screen.getByText("pull beta"));
    await userEvent.click(await screen.findByRole("button", { name: "Replace" }));
    await flush();
    expect(core.downloads.map((d) => d.args.filename)).toEqual(["Alpha-Q4_K_M.gguf", "Beta.GGUF"]);
  });

  it("offers an idle download outside a provider", async () => {
    installFakeHost(async () => []);
    render(
      <QueryClientProvider client={new QueryClient(queryClientOptions)}>
        <Probe />
      </QueryClientProvider>,
    );
    await userEvent.click(screen.getByText("pull alpha"));
    expect(screen.getByTestId("pulling")).toHaveTextContent("false");
    expect(screen.getByTestId("pull")).toHaveTextContent("none");
    expect(vi.mocked(window.__kestrune!.invoke).mock.calls.map(([name]) => name)).not.toContain("download_model");
  });
});
