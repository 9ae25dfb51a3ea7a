import { useQueryClient } from "@tanstack/react-query";
import { useId, useState } from "react";
import { errorText } from "../../shared/bridge";
import { Button } from "../../shared/components/Button";
import { Card } from "../../shared/components/Card";
import { formatBytes } from "../../shared/format";
import { queryKeys } from "../../shared/queryKeys";
import { useLoadedModel, useLoadModel, useLocalModels } from "../hooks";
import { canCompare, runComparison } from "./multiModel";
import { modelDisplayName } from "../modelDisplayName";
import type { ModelInfo } from "../types";
import { scrollViewProps, scrollViewRing } from "../../shared/focus";

const fieldLabel = "mb-1.5 block text-xs font-medium text-text-muted";
const select =
  "h-9 w-full rounded-md border border-border bg-surface px-2.5 text-sm text-text focus:border-primary focus:outline-none focus:ring-2 focus:ring-primary/25";

function ErrorNote({ text }: { text: string }) {
  return (
    <p role="alert" className="mt-3 whitespace-pre-wrap break-words rounded-md border border-danger/40 bg-danger/10 px-3 py-2 text-xs text-danger">
      {text}
    </p>
  );
}

function ModelChoice({ label, value, models, onChange }: { label: string; value: string; models: ModelInfo[]; onChange: (name: string) => void }) {
  const id = useId();
  return (
    <div>
      <label htmlFor={id} className={fieldLabel}>
        {label}
      </label>
      <select id={id} value={value} onChange={(e) => onChange(e.target.value)} className={select}>
        <option value="">Select...</option>
        {models.map((model) => (
          <option key={model.name} value={model.name}>
            {modelDisplayName(model.name)}
          </option>
        ))}
      </select>
    </div>
  );
}

function AnswerColumn({ heading, answer, running }: { heading: string; answer: string | null; running: boolean }) {
  return (
    <div data-testid="answer-column" className="min-w-0 rounded-lg border border-border bg-surface">
      <h3 className="truncate border-b border-border px-3.5 py-2 text-xs font-semibold text-text">{heading}</h3>
      <div {...scrollViewProps(`Answer of ${heading}`)} className={`max-h-64 overflow-y-auto whitespace-pre-wrap break-words px-3.5 py-3 text-sm text-text ${scrollViewRing}`}>
        {answer ?? (running ? <span className="text-text-muted">Waiting...</span> : null)}
      </div>
    </div>
  );
}

/** Quick Swap of the server's model, and one prompt sent to two models in turn. */
export function MultiModelPanel() {
  const models = useLocalModels();
  const loaded = useLoadedModel();
  const loadModel = useLoadModel();
  const client = useQueryClient();
  const list = models.data ?? [];
  const loadedModel = loaded.data ?? null;

  const [swapError, setSwapError] = useState<string | null>(null);
  const [showComparison, setShowComparison] = useState(false);
  const [prompt, setPrompt] = useState("");
  const [modelA, setModelA] = useState("");
  const [modelB, setModelB] = useState("");
  const [answerA, setAnswerA] = useState<string | null>(null);
  const [answerB, setAnswerB] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [compareError, setCompareError] = useState<string | null>(null);
  const promptId = useId();

  const load = async (name: string) => {
    await loadModel.mutateAsync(name);
    await client.invalidateQueries({ queryKey: queryKeys.server.all });
  };

  const swap = async (name: string) => {
    if (name === loadedModel) return;
    setSwapError(null);
    try {
      await load(name);
    } catch (reason) {
      setSwapError(errorText(reason));
    }
  };

  const compare = async () => {
    setRunning(true);
    setAnswerA(null);
    setAnswerB(null);
    setCompareError(null);
    try {
      await runComparison(
        { modelA, modelB, prompt, loadedModel },
        { load, answer: (side, text) => (side === "a" ? setAnswerA(text) : setAnswerB(text)) },
      );
    } catch (reason) {
      console.error("Comparison failed:", reason);
      setCompareError(`Comparison failed: ${errorText(reason)}`);
    } finally {
      setRunning(false);
    }
  };

  const showAnswers = Boolean(answerA) || Boolean(answerB);

  return (
    <div className="space-y-5">
      <Card title="Quick Swap" description="Click a model to load it instantly. The server will restart with the selected model.">
        {list.length === 0 ? (
          <p className="text-sm text-text-muted">No models downloaded yet.</p>
        ) : (
          <div className="grid grid-cols-2 gap-2.5">
            {list.map((model) => {
              const isLoaded = model.name === loadedModel;
              const quantization = model.details?.quantization_level ?? "";
              return (
                <button
                  key={model.name}
                  type="button"
                  disabled={loadModel.isPending || isLoaded}
                  onClick={() => void swap(model.name)}
                  className={`min-w-0 rounded-lg border px-3.5 py-3 text-left transition-colors hover:bg-surface-hover disabled:cursor-default disabled:hover:bg-surface ${
                    isLoaded ? "border-success bg-surface" : "border-border bg-surface disabled:opacity-60"
                  }`}
                >
                  <span className="flex items-center gap-2">
                    <span className="min-w-0 truncate text-sm font-medium text-text">{modelDisplayName(model.name)}</span>
                    {isLoaded && (
                      <span className="shrink-0 rounded-full bg-success/15 px-2 py-0.5 text-[11px] font-medium text-success">loaded</span>
                    )}
                  </span>
                  <span className="mt-1 block text-xs text-text-muted">
                    {formatBytes(model.size)}
                    {quantization && ` · ${quantization}`}
                  </span>
                </button>
              );
            })}
          </div>
        )}
        {swapError && <ErrorNote text={swapError} />}
      </Card>

      <section className="rounded-xl border border-border bg-surface-alt">
        <header className={`flex items-center justify-between gap-4 px-5 py-3 ${showComparison ? "border-b border-border" : ""}`}>
          <h2 className="text-sm font-semibold text-text">A/B Comparison</h2>
          <Button size="sm" variant="ghost" aria-expanded={showComparison} onClick={() => setShowComparison((shown) => !shown)}>
            {showComparison ? "Hide" : "Show"}
          </Button>
        </header>
        {showComparison && (
          <div className="space-y-4 px-5 py-4">
            <p className="text-sm text-text-muted">Compare how two models respond to the same prompt. Models are loaded sequentially.</p>
            <div className="grid grid-cols-2 gap-4">
              <ModelChoice label="Model A" value={modelA} models={list} onChange={setModelA} />
              <ModelChoice label="Model B" value={modelB} models={list} onChange={setModelB} />
            </div>
            <div>
              <label htmlFor={promptId} className={fieldLabel}>
                Prompt
              </label>
              <textarea
                id={promptId}
                rows={3}
                value={prompt}
                placeholder="Enter a prompt to test with both models..."
                onChange={(e) => setPrompt(e.target.value)}
                className="w-full resize-y rounded-md border border-border bg-surface px-3 py-2 text-sm text-text placeholder:text-text-muted/70 focus:border-primary focus:outline-none focus:ring-2 focus:ring-primary/25"
              />
            </div>
            <div>
              <Button variant="primary" disabled={!canCompare({ running, modelA, modelB, prompt })} onClick={() => void compare()}>
                {running ? "Running comparison..." : "Compare"}
              </Button>
              {compareError && <ErrorNote text={compareError} />}
            </div>
            {showAnswers && (
              <div className="grid grid-cols-2 gap-4">
                <AnswerColumn heading={modelA ? modelDisplayName(modelA) : "Model A"} answer={answerA} running={running} />
                <AnswerColumn heading={modelB ? modelDisplayName(modelB) : "Model B"} answer={answerB} running={running} />
              </div>
            )}
          </div>
        )}
      </section>
    </div>
  );
}
