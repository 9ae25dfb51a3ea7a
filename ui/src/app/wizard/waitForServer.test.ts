import { describe, expect, it, vi } from "vitest";
import { serverExitedText, waitForServer } from "./waitForServer";

function probes({ readyAt = Infinity, exitAt = Infinity, logs = ["line"] }: { readyAt?: number; exitAt?: number; logs?: string[] }) {
  let poll = 0;
  return {
    sleep: vi.fn(async () => {
      poll += 1;
    }),
    connected: vi.fn(async () => poll >= readyAt),
    running: vi.fn(async () => poll < exitAt),
    logs: vi.fn(async () => logs),
  };
}

describe("waitForServer", () => {
  it("ends at the first ready answer, 2 s after the load", async () => {
    const p = probes({ readyAt: 1 });
    expect(await waitForServer(p)).toEqual({ kind: "connected" });
    expect(p.sleep.mock.calls).toEqual([[2000]]);
  });

  it("stops as soon as the process is gone and keeps its last twelve lines", async () => {
    const lines = Array.from({ length: 20 }, (_, i) => `out ${i + 1}`);
    const p = probes({ exitAt: 3, logs: lines });
    expect(await waitForServer(p)).toEqual({ kind: "exited", lines: lines.slice(8) });
    expect(p.sleep).toHaveBeenCalledTimes(3);
  });

  it("gives up after 30 polls while the process keeps running without answering", async () => {
    const p = probes({});
    p.connected.mockRejectedValue("Connection refused");
    expect(await waitForServer(p)).toEqual({ kind: "timeout" });
    expect(p.sleep).toHaveBeenCalledTimes(30);
  });

  it("says what happened with or without output", () => {
    expect(serverExitedText(["error: failed to load model", "exit"])).toBe(
      "llama-server stopped before it was ready. Its last output:\nerror: failed to load model\nexit",
    );
    expect(serverExitedText([])).toBe("llama-server stopped before it was ready. Check the Console for details.");
  });
});
