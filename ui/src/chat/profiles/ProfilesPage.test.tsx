import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { queryClientOptions } from "../../shared/queryClient";
import { installFakeHost } from "../../test/fakeHost";
import { pendingProfileStore } from "./pendingProfileStore";
import type { ModelProfile } from "./profiles";
import { ProfilesPage } from "./ProfilesPage";
import { samplingSettingsStore } from "../samplingSettingsStore";

const KEY = "kestrune-model-profiles";
const stored = () => JSON.parse(window.localStorage.getItem(KEY)!) as ModelProfile[];

function ChatProbe() {
  return <p>chat page at {useLocation().pathname}</p>;
}

function renderPage(loaded: string | null = "a.gguf") {
  installFakeHost(async (name) => {
    if (name === "list_local_models")
      return [{ name: "a.gguf", model: "a.gguf", modified_at: "", size: 1, digest: "", details: null }, { name: "b.gguf", model: "b.gguf", modified_at: "", size: 1, digest: "", details: null }];
    if (name === "server_loaded_model") return loaded;
    return null;
  });
  const client = new QueryClient(queryClientOptions);
  return render(
    <QueryClientProvider client={client}>
      <MemoryRouter initialEntries={["/profiles"]}>
        <Routes>
          <Route path="/profiles" element={<ProfilesPage />} />
          <Route path="/chat" element={<ChatProbe />} />
        </Routes>
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

const profile = (name: string, extra: Partial<ModelProfile> = {}): ModelProfile => ({
  id: `id-${name}`,
  name,
  modelPattern: "",
  systemPrompt: `prompt of ${name}`,
  temperature: 0.5,
  contextLength: 2048,
  createdAt: "2025-01-02T03:04:05.000Z",
  ...extra,
});

beforeEach(() => {
  window.localStorage.clear();
  pendingProfileStore.setState({ profile: null });
  samplingSettingsStore.setState({ settings: {} });
});

describe("ProfilesPage", () => {
  it("offers the starter profiles only on an empty list and adds them in table order", async () => {
    renderPage();
    expect(screen.getByText("No profiles yet. Create one or add the starter profiles to get going.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Add starter profiles" }));

    expect(screen.queryByRole("button", { name: "Add starter profiles" })).not.toBeInTheDocument();
    expect(stored().map((p) => [p.name, p.temperature, p.contextLength, p.modelPattern])).toEqual([
      ["Coding Assistant", 0.3, 8192, ""],
      ["Creative Writer", 0.9, 4096, ""],
      ["Research Analyst", 0.4, 16384, ""],
    ]);
    expect(new Set(stored().map((p) => p.id)).size).toBe(3);
    const first = screen.getAllByTestId("profile")[0];
    expect(within(first).getByText("Temp: 0.3")).toBeInTheDocument();
    expect(within(first).getByText(`Ctx: ${(8192).toLocaleString()}`)).toBeInTheDocument();
  });

  it("keeps an edited profile's position, id and creation time, and appends a new one", async () => {
    window.localStorage.setItem(KEY, JSON.stringify([profile("One"), profile("Two"), profile("Three")]));
    renderPage();
    fireEvent.click(within(screen.getAllByTestId("profile")[1]).getByRole("button", { name: "Edit" }));
    expect(screen.getByText("Edit Profile")).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Profile Name"), { target: { value: " Renamed " } });
    fireEvent.change(screen.getByLabelText(/^Temperature:/), { target: { value: "1.3" } });
    await waitFor(() => expect(screen.getByRole("option", { name: "b" })).toBeInTheDocument());
    fireEvent.change(screen.getByLabelText("Model (optional — applies to all if empty)"), { target: { value: "b.gguf" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));

    expect(stored()).toEqual([
      profile("One"),
      { ...profile("Two"), name: " Renamed ", temperature: 1.3, modelPattern: "b.gguf" },
      profile("Three"),
    ]);
    expect(within(screen.getAllByTestId("profile")[1]).getByText("Model: b")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "+ New Profile" }));
    expect(screen.getByText("New Profile")).toBeInTheDocument();
    // The next keys go to the new profile's name.
    expect(screen.getByLabelText("Profile Name")).toHaveFocus();
    const save = screen.getByRole("button", { name: "Save" });
    fireEvent.change(screen.getByLabelText("Profile Name"), { target: { value: "   " } });
    expect(save).toBeDisabled();
    fireEvent.change(screen.getByLabelText("Profile Name"), { target: { value: "   Four" } });
    fireEvent.click(save);
    const added = stored()[3];
    expect(added).toMatchObject({ name: "   Four", modelPattern: "", systemPrompt: "", temperature: 0.7, contextLength: 4096 });
    expect(added.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(Number.isNaN(Date.parse(added.createdAt))).toBe(false);
  });

  it("closes the editor on Cancel without saving and deletes at once", async () => {
    window.localStorage.setItem(KEY, JSON.stringify([profile("One"), profile("Two")]));
    renderPage();
    fireEvent.click(within(screen.getAllByTestId("profile")[0]).getByRole("button", { name: "Edit" }));
    fireEvent.change(screen.getByLabelText("Profile Name"), { target: { value: "changed" } });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(within(screen.getAllByTestId("profile")[0]).getByRole("button", { name: "Delete" }));
    expect(stored()).toEqual([profile("Two")]);
  });

  it.each([["not json ["], ['{"name":"x"}'], ['[{"id":"1","name":"no other fields"}]'], ["null"]])(
    "reads the stored value %s as an empty list and writes the empty list back",
    (value) => {
      window.localStorage.setItem(KEY, value);
      renderPage();
      expect(screen.getByRole("button", { name: "Add starter profiles" })).toBeInTheDocument();
      expect(window.localStorage.getItem(KEY)).toBe("[]");
    },
  );

  it("applies a profile: the window event, the loaded model's temperature, the hand-over and the chat page", async () => {
    const bound = profile("Bound", { modelPattern: "b.gguf", temperature: 1.1 });
    window.localStorage.setItem(KEY, JSON.stringify([bound]));
    const heard = vi.fn();
    const listener = (e: Event) => heard((e as CustomEvent).detail);
    window.addEventListener("apply-profile", listener);
    onTestFinished(() => window.removeEventListener("apply-profile", listener));
    renderPage("a.gguf");
    // The loaded model must be known before the click, as it is on a page that has been open a moment.
    await waitFor(() => expect(window.__kestrune!.invoke).toHaveBeenCalledWith("server_loaded_model", {}));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    fireEvent.click(screen.getByRole("button", { name: "Apply to Chat" }));

    expect(heard).toHaveBeenCalledWith(bound);
    expect(samplingSettingsStore.getState().getSettings("a.gguf").temperature).toBe(1.1);
    expect(samplingSettingsStore.getState().settings["b.gguf"]).toBeUndefined();
    expect(pendingProfileStore.getState().profile).toEqual(bound);
    expect(await screen.findByText("chat page at /chat")).toBeInTheDocument();
  });
});
