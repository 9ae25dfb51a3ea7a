/** How Hugging Face model references begin ("hf.co/owner/repo:tag"). */
export const HF_SHORT_HOST_PREFIX = "hf.co/";

/**
 * The name shown for a model file: without its ".gguf" ending; for a hub
 * reference, its tag, or else its repository.
 */
export function modelDisplayName(name: string): string {
  const text = name.toLowerCase().endsWith(".gguf") ? name.slice(0, -".gguf".length) : name;
  if (!text.startsWith(HF_SHORT_HOST_PREFIX)) return text;
  const tag = text.includes(":") ? text.slice(text.lastIndexOf(":") + 1) : "";
  if (tag) return tag;
  const repository = text.slice(text.lastIndexOf("/") + 1);
  return repository || text;
}
