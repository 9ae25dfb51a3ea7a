import { Card } from "../../shared/components/Card";
import { Page } from "../../shared/components/Page";

const plannedFeatures = [
  "Drag-and-drop document folders (.txt, .md, .pdf, .csv)",
  "Automatic text chunking with configurable overlap",
  "Local embedding generation using your loaded model",
  "Vector similarity search with SQLite-backed storage",
  "Auto-injection of relevant context into chat prompts",
  "Per-conversation knowledge base selection",
];

const steps: [string, string][] = [
  ["Add documents", " — drop a folder or select files. They'll be split into chunks and embedded locally."],
  ["Chat with context", " — when you ask a question, relevant chunks are automatically pulled from your documents and included in the prompt."],
  ["Everything local", " — embeddings are generated on your machine. No data leaves your computer."],
];

/** What the document pipeline will do; nothing here runs yet. */
export function RagPipelinePanel() {
  return (
    <div className="space-y-4">
      <Card title="Document Knowledge Base">
        <p className="text-sm text-text-muted">
          The RAG (Retrieval-Augmented Generation) pipeline lets your LLM answer questions using your own documents. Add folders or files,
          and the system will automatically chunk, embed, and index them for retrieval during chat.
        </p>
        <div className="mt-4 rounded-lg border border-warning/30 bg-warning/10 px-4 py-3">
          <p className="text-sm font-semibold text-warning">Coming soon</p>
          <p className="mt-1 text-sm text-text-muted">The RAG pipeline is currently under development. Planned features:</p>
          <ul className="mt-2 list-disc space-y-1 pl-5 text-sm text-text">
            {plannedFeatures.map((feature) => (
              <li key={feature}>{feature}</li>
            ))}
          </ul>
        </div>
      </Card>
      <Card title="How it will work">
        <ol className="space-y-2.5">
          {steps.map(([lead, text], i) => (
            <li key={lead} className="flex gap-3 text-sm">
              <span className="flex h-5 w-5 shrink-0 items-center justify-center rounded-full bg-primary/15 text-xs font-semibold text-primary">
                {i + 1}
              </span>
              <span className="text-text-muted">
                <strong className="font-semibold text-text">{lead}</strong>
                {text}
              </span>
            </li>
          ))}
        </ol>
      </Card>
    </div>
  );
}

export function RagPage() {
  return (
    <Page title="RAG Pipeline">
      <RagPipelinePanel />
    </Page>
  );
}
