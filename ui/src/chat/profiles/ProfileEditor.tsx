import { useId, useState } from "react";
import { Button } from "../../shared/components/Button";
import { Card } from "../../shared/components/Card";
import { Input } from "../../shared/components/Input";
import { modelDisplayName } from "../../server/modelDisplayName";
import type { ModelInfo } from "../../server/types";
import { newProfileDefaults, type ModelProfile, type ProfileFields } from "./profiles";

export interface ProfileEditorProps {
  /** The stored profile being edited; none for a new one. */
  profile: ModelProfile | null;
  models: ModelInfo[];
  onSave: (fields: ProfileFields) => void;
  onCancel: () => void;
}

const fieldLabel = "mb-1.5 block text-xs font-medium text-text-muted";
const textArea =
  "w-full resize-y rounded-md border border-border bg-surface px-3 py-2 text-sm text-text placeholder:text-text-muted/70 focus:border-primary focus:outline-none focus:ring-2 focus:ring-primary/25";

/** The form of one profile: its name, model, system prompt, temperature and context length. */
export function ProfileEditor({ profile, models, onSave, onCancel }: ProfileEditorProps) {
  const [fields, setFields] = useState<ProfileFields>(() =>
    profile
      ? {
          name: profile.name,
          modelPattern: profile.modelPattern,
          systemPrompt: profile.systemPrompt,
          temperature: profile.temperature,
          contextLength: profile.contextLength,
        }
      : { ...newProfileDefaults },
  );
  const change = (changes: Partial<ProfileFields>) => setFields((current) => ({ ...current, ...changes }));
  const id = useId();
  const knownModel = fields.modelPattern === "" || models.some((m) => m.name === fields.modelPattern);

  return (
    <Card title={profile ? "Edit Profile" : "New Profile"}>
      <div className="space-y-4">
        <div>
          <label htmlFor={`${id}-name`} className={fieldLabel}>
            Profile Name
          </label>
          <Input
            id={`${id}-name`}
            autoFocus
            value={fields.name}
            placeholder="e.g. Coding Assistant"
            onChange={(e) => change({ name: e.target.value })}
          />
        </div>
        <div>
          <label htmlFor={`${id}-model`} className={fieldLabel}>
            Model (optional — applies to all if empty)
          </label>
          <select
            id={`${id}-model`}
            value={fields.modelPattern}
            onChange={(e) => change({ modelPattern: e.target.value })}
            className="h-9 w-full rounded-md border border-border bg-surface px-2.5 text-sm text-text focus:border-primary focus:outline-none focus:ring-2 focus:ring-primary/25"
          >
            <option value="">Any model</option>
            {!knownModel && <option value={fields.modelPattern}>{modelDisplayName(fields.modelPattern)}</option>}
            {models.map((model) => (
              <option key={model.name} value={model.name}>
                {modelDisplayName(model.name)}
              </option>
            ))}
          </select>
        </div>
        <div>
          <label htmlFor={`${id}-prompt`} className={fieldLabel}>
            System Prompt
          </label>
          <textarea
            id={`${id}-prompt`}
            rows={4}
            value={fields.systemPrompt}
            placeholder="You are a helpful assistant..."
            onChange={(e) => change({ systemPrompt: e.target.value })}
            className={textArea}
          />
        </div>
        <div className="grid gap-4 sm:grid-cols-2">
          <div>
            <label htmlFor={`${id}-temperature`} className={fieldLabel}>
              Temperature: {fields.temperature.toFixed(1)}
            </label>
            <input
              id={`${id}-temperature`}
              type="range"
              min={0}
              max={2}
              step={0.1}
              value={fields.temperature}
              onChange={(e) => change({ temperature: Number(e.target.value) })}
              className="w-full accent-primary"
            />
          </div>
          <div>
            <label htmlFor={`${id}-context`} className={fieldLabel}>
              Context Length: {fields.contextLength.toLocaleString()}
            </label>
            <input
              id={`${id}-context`}
              type="range"
              min={512}
              max={131072}
              step={512}
              value={fields.contextLength}
              onChange={(e) => change({ contextLength: Number(e.target.value) })}
              className="w-full accent-primary"
            />
          </div>
        </div>
        <div className="flex justify-end gap-2 pt-1">
          <Button onClick={onCancel}>Cancel</Button>
          <Button variant="primary" disabled={fields.name.trim() === ""} onClick={() => onSave(fields)}>
            Save
          </Button>
        </div>
      </div>
    </Card>
  );
}
