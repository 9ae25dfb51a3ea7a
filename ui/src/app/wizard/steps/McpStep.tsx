import { Button } from "../../../shared/components/Button";
import { Actions, type BackProp, Heading, Text } from "./parts";

const lines = [
  <>
    Browse and install MCP servers from the <strong className="text-text">MCP</strong> page
  </>,
  <>Enable them in Chat to give your LLM new tools</>,
  <>
    Some MCP servers require <strong className="text-text">Node.js</strong> — we'll help you install it if needed
  </>,
];

export function McpStep({ back, onNext }: BackProp & { onNext: () => void }) {
  return (
    <div>
      <Heading>Supercharge with MCP</Heading>
      <Text>
        MCP servers give your LLM extra abilities — like reading files, searching the web, or querying databases. They're optional but powerful.
      </Text>
      <ol className="mt-4 space-y-2.5">
        {lines.map((line, i) => (
          <li key={i} className="flex gap-3 text-sm text-text-muted">
            <span className="flex h-5 w-5 shrink-0 items-center justify-center rounded-full bg-primary/15 text-xs font-semibold text-primary">{i + 1}</span>
            <span>{line}</span>
          </li>
        ))}
      </ol>
      <Actions back={back}>
        <div className="flex gap-2">
          <Button variant="ghost" onClick={onNext}>
            Skip for now
          </Button>
          <Button variant="primary" onClick={onNext}>
            Set up MCP later
          </Button>
        </div>
      </Actions>
    </div>
  );
}
