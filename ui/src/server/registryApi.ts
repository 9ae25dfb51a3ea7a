import { invokeCommand } from "../shared/bridge";
import type { ModelVariant, RegistryModel } from "./types";

/** Commands that search the Hugging Face hub and list a repository's model files. */
export const registryApi = {
  search: (query: string, offset = 0) => invokeCommand<RegistryModel[]>("registry_search", { query, offset }),
  modelVariants: (name: string) => invokeCommand<ModelVariant[]>("registry_model_tags", { name }),
};
