import { act, render, renderHook, screen } from "@testing-library/react";
import { AppliedProfileNote } from "./AppliedProfileNote";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { pendingProfileStore, profileModelMismatch, useTakeAppliedProfile } from "./pendingProfileStore";
import type { ModelProfile } from "./profiles";

const profile: ModelProfile = {
  id: "p1",
  name: "Coder",
  modelPattern: "a.gguf",
  systemPrompt: "Be terse.",
  temperature: 0.3,
  contextLength: 8192,
  createdAt: "2025-01-01T00:00:00.000Z",
};

beforeEach(() => pendingProfileStore.setState({ profile: null }));

describe("the profile hand-over to the chat page", () => {
  it("hands a profile offered before or while the page is shown over exactly once", () => {
    pendingProfileStore.getState().offer(profile);
    const apply = vi.fn();
    const { rerender, unmount } = renderHook(() => useTakeAppliedProfile(apply));
    expect(apply).toHaveBeenCalledWith(profile);
    rerender();
    expect(apply).toHaveBeenCalledTimes(1);
    expect(pendingProfileStore.getState().profile).toBeNull();

    act(() => pendingProfileStore.getState().offer({ ...profile, id: "p2" }));
    expect(apply).toHaveBeenLastCalledWith({ ...profile, id: "p2" });
    unmount();

    renderHook(() => useTakeAppliedProfile(apply));
    expect(apply).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["", "a.gguf", false],
    ["a.gguf", "a.gguf", false],
    ["a.gguf", "b.gguf", true],
    ["a.gguf", null, true],
  ])("a profile for %j with %j loaded notes another model: %s", (modelPattern, loaded, expected) => {
    expect(profileModelMismatch({ modelPattern }, loaded)).toBe(expected);
  });

  it("names the profile's model by its display name in the note", () => {
    const { rerender } = render(<AppliedProfileNote profile={profile} loadedModel="b.gguf" />);
    expect(screen.getByTestId("profile-note")).toHaveTextContent("Profile made for a");
    rerender(<AppliedProfileNote profile={profile} loadedModel="a.gguf" />);
    expect(screen.queryByTestId("profile-note")).not.toBeInTheDocument();
  });
});
