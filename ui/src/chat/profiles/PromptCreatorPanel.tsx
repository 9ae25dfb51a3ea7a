import { useEffect, useId, useRef, useState } from "react";
import { copyText } from "../../shared/clipboard";
import { Button } from "../../shared/components/Button";
import { Card } from "../../shared/components/Card";
import { Input } from "../../shared/components/Input";
import { StatusDot } from "../../shared/components/StatusDot";
import { frameBatch, STREAM_DRAW_MS } from "../../shared/frameBatch";
import { useBoundedPaste } from "../../shared/pasteBound";
import { useLoadedModel } from "../../server/hooks";
import { modelDisplayName } from "../../server/modelDisplayName";
import {
  descriptionForTemplate,
  generateSystemPrompt,
  loadSavedPrompts,
  promptFromStreamedText,
  promptTemplates,
  refineRequest,
  saveSavedPrompts,
  type SavedPrompt,
} from "./promptCreator";

const textArea =
  "w-full resize-y rounded-md border border-border bg-surface px-3 py-2 text-sm text-text placeholder:text-text-muted/70 focus:border-primary focus:outline-none focus:ring-2 focus:ring-primary/25";

/** Turns a rough description into a system prompt with the loaded model, and keeps named results. */
export function PromptCreatorPanel() {
  const loaded = useLoadedModel();
  const model = loaded.data ?? null;
  const [templateId, setTemplateId] = useState<string | null>(null);
  const [description, setDescription] = useState("");
  // The description is stored as a message: a paste or drop past what one may hold is cut where it arrives.
  const pasted = useBoundedPaste();
  const [running, setRunning] = useState(false);
  const [streamed, setStreamed] = useState("");
  const [result, setResult] = useState("");
  const [saved, setSaved] = useState<SavedPrompt[]>(loadSavedPrompts);
  const [showSaved, setShowSaved] = useState(false);
  const [name, setName] = useState("");
  const [copied, setCopied] = useState(false);
  const id = useId();
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!running && streamed !== "") setResult(promptFromStreamedText(streamed));
  }, [running, streamed]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);

  const writeSaved = (next: SavedPrompt[]) => {
    setSaved(next);
    saveSavedPrompts(next);
  };

  const generate = async () => {
    if (running || !model || description.trim() === "") return;
    setRunning(true);
    setResult("");
    setStreamed("");
    const batch = frameBatch<string>((pieces) => {
      if (mounted.current) setStreamed((shown) => shown + pieces.join(""));
    }, STREAM_DRAW_MS);
    try {
      await generateSystemPrompt(model, description, {
        text: batch.push,
        ended: () => {
          batch.flush();
          if (mounted.current) setRunning(false);
        },
      });
      batch.flush();
    } catch (reason) {
      batch.cancel();
      if (mounted.current) setStreamed(`Error: ${String(reason)}`);
    } finally {
      if (mounted.current) setRunning(false);
    }
  };

  const showResult = streamed !== "" || result !== "";
  const canGenerate = !running && model !== null && description.trim() !== "";

  return (
    <div className="space-y-5">
      <div className="flex items-center gap-2 text-sm text-text-muted">
        <StatusDot tone={model ? "success" : "danger"} />
        {model ? (
          <span>
            Using <span className="font-medium text-text">{modelDisplayName(model)}</span> to generate prompts
          </span>
        ) : (
          <span>Load a model to generate prompts</span>
        )}
      </div>

      <Card
        title="Start from a template"
        actions={
          saved.length > 0 && (
            <Button size="sm" variant="ghost" onClick={() => setShowSaved((open) => !open)}>
              {showSaved ? "Hide" : "Saved"} ({saved.length})
            </Button>
          )
        }
      >
        {showSaved && saved.length > 0 ? (
          <ul className="divide-y divide-border">
            {saved.map((entry, index) => (
              <li key={index} data-testid="saved-prompt" className="flex items-center gap-3 py-2.5 first:pt-0 last:pb-0">
                <div className="min-w-0 flex-1">
                  <p className="truncate text-sm font-medium text-text">{entry.name}</p>
                  <p className="truncate text-xs text-text-muted" title={entry.prompt}>
                    {entry.prompt}
                  </p>
                </div>
                <Button
                  size="sm"
                  onClick={() => {
                    setResult(entry.prompt);
                    setStreamed("");
                    setShowSaved(false);
                  }}
                >
                  Use
                </Button>
                <Button size="sm" variant="danger" onClick={() => writeSaved(saved.filter((_, i) => i !== index))}>
                  Delete
                </Button>
              </li>
            ))}
          </ul>
        ) : (
          <div className="grid grid-cols-3 gap-2.5">
            {promptTemplates.map((template) => {
              const selected = template.id === templateId;
              return (
                <button
                  key={template.id}
                  type="button"
                  aria-pressed={selected}
                  onClick={() => {
                    setTemplateId(template.id);
                    setDescription((typed) => descriptionForTemplate(template, typed));
                    setStreamed("");
                    setResult("");
                  }}
                  className={`rounded-lg border px-3.5 py-3 text-left transition-colors ${
                    selected ? "border-primary bg-primary/10" : "border-border bg-surface hover:bg-surface-hover"
                  }`}
                >
                  <span className={`block text-sm font-medium ${selected ? "text-primary" : "text-text"}`}>{template.label}</span>
                  <span className="mt-0.5 block text-xs text-text-muted">{template.description}</span>
                </button>
              );
            })}
          </div>
        )}
      </Card>

      <Card>
        <label htmlFor={`${id}-description`} className="mb-2 block text-sm font-medium text-text">
          Describe what you want the prompt to do
        </label>
        <textarea
          id={`${id}-description`}
          rows={4}
          value={description}
          placeholder="e.g. I want an assistant that helps me write Python scripts for data processing. It should prefer pandas and explain each step."
          onChange={(e) => setDescription(e.target.value)}
          onPaste={pasted.onPaste}
          onDrop={pasted.onDrop}
          onInput={pasted.clearNote}
          className={textArea}
        />
        {pasted.note !== null && (
          <p role="status" className="mt-1.5 text-xs text-text-muted">
            {pasted.note}
          </p>
        )}
        <Button variant="primary" className="mt-3" disabled={!canGenerate} onClick={() => void generate()}>
          {running ? "Generating..." : "Generate Optimized Prompt"}
        </Button>
      </Card>

      {showResult && (
        <Card title="Generated System Prompt">
          <div data-testid="generated-prompt" className="whitespace-pre-wrap break-words rounded-md border border-border bg-surface px-3.5 py-3 font-mono text-[13px] leading-relaxed text-text">
            {running ? streamed : result}
            {running && <span aria-hidden="true" className="ml-0.5 inline-block h-4 w-1.5 translate-y-0.5 animate-pulse bg-primary" />}
          </div>
          {result !== "" && !running && (
            <div className="mt-3 flex flex-wrap items-center gap-2">
              <Button
                size="sm"
                onClick={() => {
                  copyText(result);
                  setCopied(true);
                }}
              >
                {copied ? "Copied!" : "Copy"}
              </Button>
              <Button size="sm" onClick={() => setDescription(refineRequest(result))}>
                Refine
              </Button>
              <div className="ml-auto flex items-center gap-2">
                <Input
                  aria-label="Prompt name"
                  value={name}
                  placeholder="Name this prompt..."
                  onChange={(e) => setName(e.target.value)}
                  className="h-7 w-56 text-xs"
                />
                <Button
                  size="sm"
                  variant="primary"
                  disabled={name.trim() === ""}
                  onClick={() => {
                    writeSaved([...saved, { name, prompt: result }]);
                    setName("");
                  }}
                >
                  Save
                </Button>
              </div>
            </div>
          )}
        </Card>
      )}
    </div>
  );
}
