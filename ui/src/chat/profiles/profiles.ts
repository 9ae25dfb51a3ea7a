/** Named sets of chat settings, kept in the web view's local storage. */
export interface ModelProfile {
  id: string;
  name: string;
  /** A model file name from the local model list; empty means any model. */
  modelPattern: string;
  systemPrompt: string;
  temperature: number;
  contextLength: number;
  /** ISO 8601 date-time of creation. */
  createdAt: string;
}

export const PROFILES_KEY = "kestrune-model-profiles";

/** The window event "Apply to Chat" dispatches, carrying the whole profile as its detail. */
export const APPLY_PROFILE_EVENT = "apply-profile";

/** The fields the profile editor changes. */
export type ProfileFields = Pick<ModelProfile, "name" | "modelPattern" | "systemPrompt" | "temperature" | "contextLength">;

export const newProfileDefaults: ProfileFields = {
  name: "",
  modelPattern: "",
  systemPrompt: "",
  temperature: 0.7,
  contextLength: 4096,
};

const starters: ProfileFields[] = [
  {
    name: "Coding Assistant",
    modelPattern: "",
    temperature: 0.3,
    contextLength: 8192,
    systemPrompt:
      "You are an expert programmer. Write clean, efficient code. Explain your reasoning briefly. Use best practices and modern patterns.",
  },
  {
    name: "Creative Writer",
    modelPattern: "",
    temperature: 0.9,
    contextLength: 4096,
    systemPrompt:
      "You are a creative writer with a vivid imagination. Write engaging, original content with strong voice and compelling narratives.",
  },
  {
    name: "Research Analyst",
    modelPattern: "",
    temperature: 0.4,
    contextLength: 16384,
    systemPrompt:
      "You are a thorough research analyst. Provide well-structured, factual answers. Cite reasoning and acknowledge uncertainty when appropriate.",
  },
];

/** A stored profile made now from the given fields, with a fresh id. */
export function makeProfile(fields: ProfileFields): ModelProfile {
  return { id: crypto.randomUUID(), ...fields, createdAt: new Date().toISOString() };
}

/** The three starter profiles, each new. */
export function starterProfiles(): ModelProfile[] {
  return starters.map(makeProfile);
}

/** The profile with the edited fields laid over it; its id and creation time stay. */
export function applyEdit(profiles: ModelProfile[], id: string, fields: ProfileFields): ModelProfile[] {
  return profiles.map((profile) => (profile.id === id ? { ...profile, ...fields } : profile));
}

/**
 * A JSON array stored under `key`; anything absent or unreadable gives an empty list, and so does
 * a list holding an entry that is not a record of the expected shape.
 */
export function loadList<T>(key: string, isEntry: (value: unknown) => value is T): T[] {
  try {
    const text = window.localStorage.getItem(key);
    if (text === null) return [];
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) && value.every(isEntry) ? value : [];
  } catch {
    return [];
  }
}

export function saveList(key: string, list: unknown[]) {
  try {
    window.localStorage.setItem(key, JSON.stringify(list));
  } catch (reason) {
    console.error(`Could not store ${key}:`, reason);
  }
}

function isProfile(value: unknown): value is ModelProfile {
  if (value === null || typeof value !== "object") return false;
  const p = value as Record<string, unknown>;
  return (
    typeof p.id === "string" &&
    typeof p.name === "string" &&
    typeof p.modelPattern === "string" &&
    typeof p.systemPrompt === "string" &&
    typeof p.temperature === "number" &&
    typeof p.contextLength === "number" &&
    typeof p.createdAt === "string"
  );
}

export const loadProfiles = () => loadList(PROFILES_KEY, isProfile);
export const saveProfiles = (profiles: ModelProfile[]) => saveList(PROFILES_KEY, profiles);
