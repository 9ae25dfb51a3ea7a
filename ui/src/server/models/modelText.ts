import type { RegistryModel } from "../types";

/** The page size of the hub search. */
export const registryPageSize = 30;

export const modelTabs = [
  { id: "my-models", label: "My Models" },
  { id: "browse", label: "Browse" },
];

/** Model names whose families are known to call tools; matched anywhere, case ignored. */
export const toolUsePatterns: RegExp[] = [
  /llama[- ._]?3\.[1-9]/i,
  /llama[- ._]?4/i,
  /qwen[- ._]?2\.5/i,
  /qwen[- ._]?3/i,
  /qwq/i,
  /mistral/i,
  /mixtral/i,
  /command[- ._]?r/i,
  /hermes[- ._]?[23]/i,
  /firefunction/i,
  /nemotron/i,
  /granite/i,
  /deepseek[- ._]?v[23]/i,
  /deepseek[- ._]?r1/i,
  /functionary/i,
  /gorilla/i,
  /nexusraven/i,
  /phi[- ._]?[34]/i,
  /gemma[- ._]?[23]/i,
];

/** Whether a hub model belongs to a family that can call tools. */
export function supportsToolUse(model: Pick<RegistryModel, "name" | "repo_id">): boolean {
  const text = `${model.name} ${model.repo_id}`;
  return toolUsePatterns.some((pattern) => pattern.test(text));
}

/** A date-time text as local date and time ("Mar 5, 2025, 02:07 PM" in English); "Unknown" when empty or unreadable. */
export function formatDateTime(text: string): string {
  if (!text) return "Unknown";
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return "Unknown";
  return date.toLocaleString(undefined, { year: "numeric", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
}

const DAY_MS = 24 * 60 * 60 * 1000;

/** "updated today", "updated 3 days ago", "updated 2 months ago", "updated 1y ago"; empty for no date. */
export function formatRelativeUpdated(text: string, now: number = Date.now()): string {
  if (!text) return "";
  const then = new Date(text).getTime();
  if (Number.isNaN(then)) return "";
  const days = Math.max(0, Math.floor((now - then) / DAY_MS));
  if (days === 0) return "updated today";
  if (days === 1) return "updated 1 day ago";
  if (days < 30) return `updated ${days} days ago`;
  const months = Math.floor(days / 30);
  if (months === 1) return "updated 1 month ago";
  if (months < 12) return `updated ${months} months ago`;
  return `updated ${Math.floor(months / 12)}y ago`;
}

export type BrowseSort = "popular" | "updated" | "name";

export const sortOptions: { value: BrowseSort; label: string }[] = [
  { value: "popular", label: "Most Downloaded" },
  { value: "updated", label: "Recently Updated" },
  { value: "name", label: "Name (A-Z)" },
];

const collator = new Intl.Collator();

/** The loaded models as shown: filtered to tool use when asked, then sorted stably. */
export function shownModels(models: RegistryModel[], sort: BrowseSort, toolUseOnly: boolean): RegistryModel[] {
  const list = toolUseOnly ? models.filter(supportsToolUse) : [...models];
  if (sort === "popular") list.sort((a, b) => b.downloads - a.downloads);
  else if (sort === "updated") list.sort((a, b) => collator.compare(b.updated, a.updated));
  else list.sort((a, b) => collator.compare(a.name, b.name));
  return list;
}

/** The base model named by a hub tag ("base_model:org/name" gives "name"), not counting quantized-from tags. */
export function baseModelOf(tags: string[]): string {
  const tag = tags.find((t) => t.startsWith("base_model:") && !t.includes("quantized:"));
  if (!tag) return "";
  const base = tag.slice("base_model:".length);
  return base.slice(base.lastIndexOf("/") + 1);
}
