/**
 * The one Markdown parse of model text, in the worker and (where no worker can be made) in the page: GFM,
 * raw HTML kept as raw nodes (the page shows them as text), turned into an HTML tree with source positions.
 */
import type { Root } from "hast";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";

const processor = unified().use(remarkParse).use(remarkGfm).use(remarkRehype, { allowDangerousHtml: true });

export function parseMarkdown(text: string): Root {
  return processor.runSync(processor.parse(text)) as Root;
}
