import { describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { invokeCommand, listenEvent, NO_BRIDGE_ERROR } from "./bridge";

describe("invokeCommand", () => {
  it("passes name and arguments through and resolves with the result", async () => {
    const { host } = installFakeHost(async () => ({ port: 1244 }));
    await expect(invokeCommand("server_get_config")).resolves.toEqual({ port: 1244 });
    await invokeCommand("delete_model", { modelName: "a.gguf", extra: null });
    expect(host.invoke.mock.calls).toEqual([
      ["server_get_config", {}],
      ["delete_model", { modelName: "a.gguf", extra: null }],
    ]);
  });

  it("resolves with null for commands without a value", async () => {
    installFakeHost(async () => null);
    await expect(invokeCommand("server_stop")).resolves.toBeNull();
  });

  it.each([
    ["a plain text", "Failed to write config: Permission denied (os error 13)", "Failed to write config: Permission denied (os error 13)"],
    ["an Error", new Error("boom"), "boom"],
    ["a non-text value", { code: 7 }, '{"code":7}'],
  ])("rejects with text when the core rejects with %s", async (_what, reason, text) => {
    installFakeHost(() => Promise.reject(reason));
    await expect(invokeCommand("server_set_config", { config: {} })).rejects.toBe(text);
  });

  it("rejects with a clear text when the page runs without the shell", async () => {
    delete window.__kestrune;
    await expect(invokeCommand("server_get_config")).rejects.toBe(NO_BRIDGE_ERROR);
  });
});

describe("listenEvent", () => {
  it("delivers events until unlistened, and unlistening twice is harmless", async () => {
    const { host, emit, listenerCount } = installFakeHost(async () => null);
    const handler = vi.fn();
    const unlisten = await listenEvent<string>("server-log", handler);

    emit("server-log", "line one");
    emit("pull-progress", { status: "ignored" });
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler).toHaveBeenCalledWith({ event: "server-log", payload: "line one" });

    unlisten();
    unlisten();
    emit("server-log", "line two");
    expect(handler).toHaveBeenCalledTimes(1);
    expect(listenerCount("server-log")).toBe(0);
    const hostUnlisten = await host.listen.mock.results[0].value;
    expect(hostUnlisten).toHaveBeenCalledTimes(1);
  });

  it("rejects with text when registration fails or the shell is missing", async () => {
    const { host } = installFakeHost(async () => null);
    host.listen.mockImplementationOnce(() => Promise.reject("event channel closed"));
    await expect(listenEvent("chat-stream", () => {})).rejects.toBe("event channel closed");

    delete window.__kestrune;
    await expect(listenEvent("chat-stream", () => {})).rejects.toBe(NO_BRIDGE_ERROR);
  });
});
