import { useEffect } from "react";
import { create } from "zustand";
import { samplingSettingsStore } from "../samplingSettingsStore";
import { APPLY_PROFILE_EVENT, type ModelProfile } from "./profiles";

interface PendingProfileState {
  /** A profile applied elsewhere that the chat page has not taken up yet. */
  profile: ModelProfile | null;
  offer: (profile: ModelProfile) => void;
  /** Hands the pending profile over once: later calls give null until the next offer. */
  take: () => ModelProfile | null;
}

/** Carries a profile from the profiles page to the chat page, which may not be shown yet. */
export const pendingProfileStore = create<PendingProfileState>((set, get) => ({
  profile: null,
  offer: (profile) => set({ profile }),
  take: () => {
    const profile = get().profile;
    if (profile) set({ profile: null });
    return profile;
  },
}));

/**
 * "Apply to Chat": announces the profile on the window, stores its temperature as the loaded model's
 * sampling temperature and leaves the profile for the chat page to take up.
 */
export function applyProfileToChat(profile: ModelProfile, loadedModel: string | null | undefined) {
  window.dispatchEvent(new CustomEvent(APPLY_PROFILE_EVENT, { detail: profile }));
  if (loadedModel) samplingSettingsStore.getState().updateSettings(loadedModel, { temperature: profile.temperature });
  pendingProfileStore.getState().offer(profile);
}

/** Calls `apply` with each profile handed over while the calling page is shown, once per profile. */
export function useTakeAppliedProfile(apply: (profile: ModelProfile) => void) {
  const pending = pendingProfileStore((state) => state.profile);
  useEffect(() => {
    if (!pending) return;
    const profile = pendingProfileStore.getState().take();
    if (profile) apply(profile);
  }, [pending, apply]);
}

/** The note a chat shows when its applied profile was made for another model than the loaded one. */
export function profileModelMismatch(profile: Pick<ModelProfile, "modelPattern"> | null, loadedModel: string | null | undefined) {
  return profile !== null && profile.modelPattern !== "" && profile.modelPattern !== (loadedModel ?? "");
}
