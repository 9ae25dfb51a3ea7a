import { create } from "zustand";
import type { SamplingSettings } from "./types";

export const SAMPLING_SETTINGS_KEY = "kestrune-model-settings";

export const defaultSamplingSettings: Readonly<SamplingSettings> = Object.freeze({
  temperature: 0.7,
  top_p: 0.9,
  top_k: 40,
  max_tokens: 4096,
});

type SettingsByModel = Record<string, SamplingSettings>;

/** The stored settings by model name; a missing or unreadable entry gives none. */
export function loadSamplingSettings(): SettingsByModel {
  try {
    const text = window.localStorage.getItem(SAMPLING_SETTINGS_KEY);
    if (text === null) return {};
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as SettingsByModel) : {};
  } catch {
    return {};
  }
}

function store(settings: SettingsByModel) {
  try {
    window.localStorage.setItem(SAMPLING_SETTINGS_KEY, JSON.stringify(settings));
  } catch (reason) {
    console.error("Could not store the sampling settings:", reason);
  }
}

interface SamplingSettingsState {
  settings: SettingsByModel;
  /** The model's stored entry as stored, else a fresh copy of the defaults. */
  getSettings: (model: string) => SamplingSettings;
  /** Lays the changed fields over the model's current settings and stores them. */
  updateSettings: (model: string, changes: Partial<SamplingSettings>) => void;
  /** Forgets the model's entry, so it reads the defaults again. */
  resetSettings: (model: string) => void;
}

export const samplingSettingsStore = create<SamplingSettingsState>((set, get) => ({
  settings: loadSamplingSettings(),
  getSettings: (model) => {
    const settings = get().settings;
    return Object.prototype.hasOwnProperty.call(settings, model) ? settings[model] : { ...defaultSamplingSettings };
  },
  updateSettings: (model, changes) => {
    const next = { ...get().settings, [model]: { ...get().getSettings(model), ...changes } };
    store(next);
    set({ settings: next });
  },
  resetSettings: (model) => {
    const next = { ...get().settings };
    delete next[model];
    store(next);
    set({ settings: next });
  },
}));
