import { Button } from "../../../shared/components/Button";
import { Heading, Text } from "./parts";

/** The last step: `onFinish` closes the wizard and opens the given route (the dashboard without one). */
export function DoneStep({ onFinish }: { onFinish: (route?: string) => void }) {
  return (
    <div className="text-center">
      <p className="font-mono text-4xl font-semibold tracking-tight text-primary">ready.</p>
      <div className="mt-4">
        <Heading>You're all set!</Heading>
      </div>
      <Text>Your local AI assistant is running. Everything stays on your machine — no data ever leaves your computer.</Text>
      <div className="mt-6 flex flex-col items-center gap-3">
        <Button variant="primary" className="w-48" onClick={() => onFinish("/chat")}>
          Start Chatting
        </Button>
        <div className="flex items-center gap-2 text-sm text-text-muted">
          <Button variant="ghost" size="sm" onClick={() => onFinish("/mcp")}>
            Set up MCP servers
          </Button>
          <span aria-hidden="true">|</span>
          <Button variant="ghost" size="sm" onClick={() => onFinish()}>
            Go to Dashboard
          </Button>
        </div>
      </div>
    </div>
  );
}
