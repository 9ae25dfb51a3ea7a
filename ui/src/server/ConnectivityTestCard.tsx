import { useMutation } from "@tanstack/react-query";
import { errorText } from "../shared/bridge";
import { Button } from "../shared/components/Button";
import { Card } from "../shared/components/Card";
import { StatusDot } from "../shared/components/StatusDot";
import { useLoadedModel } from "./hooks";
import { modelDisplayName } from "./modelDisplayName";
import { serverApi } from "./serverApi";
import type { OpenAITestResult } from "./types";

const RESPONSE_LIMIT = 500;

/** The head line of a test result: "Success (200) — 12ms". */
export function testResultSummary(result: OpenAITestResult): string {
  const status = result.status_code !== null && result.status_code !== undefined ? ` (${result.status_code})` : "";
  return `${result.success ? "Success" : "Failed"}${status} — ${result.latency_ms}ms`;
}

/** The response as shown: its first 500 characters and "..." when it is longer. */
export function shownResponse(response: string): string {
  return response.length > RESPONSE_LIMIT ? `${response.slice(0, RESPONSE_LIMIT)}...` : response;
}

/** One endpoint test's outcome in a framed box. */
export function TestResultView({ result }: { result: OpenAITestResult }) {
  return (
    <div
      data-testid="test-result"
      className={`mt-3 rounded-lg border px-3 py-2.5 text-sm ${
        result.success ? "border-success/40 bg-success/10 text-success" : "border-danger/40 bg-danger/10 text-danger"
      }`}
    >
      <div className="flex items-center gap-2 font-medium">
        <StatusDot tone={result.success ? "success" : "danger"} />
        <span>{testResultSummary(result)}</span>
      </div>
      {result.response !== null && result.response !== undefined && (
        <pre className="mt-2 max-h-40 overflow-auto whitespace-pre-wrap break-all rounded-md bg-surface p-2 font-mono text-xs text-text">
          {shownResponse(result.response)}
        </pre>
      )}
      {result.error && <p className="mt-2 break-words text-xs text-danger">{result.error}</p>}
    </div>
  );
}

function Outcome({ data, error }: { data?: OpenAITestResult; error: unknown }) {
  if (data) return <TestResultView result={data} />;
  if (error) return <p className="mt-3 break-words text-sm text-danger">{errorText(error)}</p>;
  return null;
}

/** Tries the server's /v1/models and a one-word chat with the loaded model. */
export function ConnectivityTestCard() {
  const loaded = useLoadedModel();
  const models = useMutation({ mutationFn: () => serverApi.testModels() });
  const chat = useMutation({ mutationFn: (model: string) => serverApi.testChat(model) });
  const loadedName = loaded.data ?? null;

  return (
    <Card title="Test Connectivity" data-testid="connectivity-tests">
      <div className="grid gap-4 md:grid-cols-2">
        <div className="min-w-0">
          <Button className="w-full" disabled={models.isPending} onClick={() => models.mutate()}>
            {models.isPending ? "Testing..." : "Test /v1/models"}
          </Button>
          <Outcome data={models.data} error={models.error} />
        </div>
        <div className="min-w-0">
          <Button
            className="w-full"
            disabled={!loadedName || chat.isPending}
            onClick={() => loadedName && chat.mutate(loadedName)}
          >
            {chat.isPending ? "Testing..." : loadedName ? `Test Chat (${modelDisplayName(loadedName)})` : "Load a model first"}
          </Button>
          <Outcome data={chat.data} error={chat.error} />
        </div>
      </div>
    </Card>
  );
}
