import { memo, useId, type ReactNode } from "react";
import { shownSampling } from "../chat/chatRules";
import { defaultSamplingSettings, samplingSettingsStore } from "../chat/samplingSettingsStore";
import { Button } from "../shared/components/Button";
import { NumberInput } from "../shared/components/NumberInput";
import { maxTokensFromField, topKFromField } from "./serverSettings";

function Field({ label, value, help, children }: { label: string; value?: string; help: string; children: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div>
      <div className="flex items-center justify-between gap-3">
        <label htmlFor={id} className="text-sm font-medium text-text">
          {label}
        </label>
        {value !== undefined && <span className="font-mono text-xs text-text-muted">{value}</span>}
      </div>
      <div className="mt-1.5">{children(id)}</div>
      <p className="mt-1 text-xs text-text-muted">{help}</p>
    </div>
  );
}

/**
 * The sampling settings the chat uses for one model; every change is stored at once. Drawn again only when
 * the model or the stored settings change: redrawing a field has React write its name and type anew.
 */
export const InferenceSettingsPanel = memo(function InferenceSettingsPanel({ model }: { model: string }) {
  // Subscribing to the map re-renders the panel when any model's entry changes.
  samplingSettingsStore((state) => state.settings);
  const { getSettings, updateSettings, resetSettings } = samplingSettingsStore.getState();
  // As the chat sends them: a field a stored entry lacks shows its default.
  const settings = shownSampling(getSettings(model), defaultSamplingSettings);

  return (
    <section data-testid="inference-settings" className="mt-5 rounded-lg border border-border bg-surface p-4">
      <div className="flex items-center justify-between gap-4">
        <h3 className="text-sm font-semibold text-text">Inference Settings</h3>
        <Button size="sm" variant="ghost" onClick={() => resetSettings(model)}>
          Reset to defaults
        </Button>
      </div>
      <div className="mt-4 grid gap-5 sm:grid-cols-2">
        <Field label="Temperature" value={settings.temperature.toFixed(2)} help="Lower = more focused, higher = more creative.">
          {(id) => (
            <input
              id={id}
              type="range"
              min={0}
              max={2}
              step={0.05}
              value={settings.temperature}
              onChange={(e) => updateSettings(model, { temperature: Number(e.target.value) })}
              className="w-full accent-[var(--theme-primary)]"
            />
          )}
        </Field>
        <Field label="Top P" value={settings.top_p.toFixed(2)} help="Nucleus sampling threshold.">
          {(id) => (
            <input
              id={id}
              type="range"
              min={0}
              max={1}
              step={0.05}
              value={settings.top_p}
              onChange={(e) => updateSettings(model, { top_p: Number(e.target.value) })}
              className="w-full accent-[var(--theme-primary)]"
            />
          )}
        </Field>
        <Field label="Top K" help="Limits token candidates. 0 = disabled.">
          {(id) => (
            <NumberInput
              id={id}
              min={0}
              max={200}
              value={settings.top_k}
              read={topKFromField}
              onValue={(top_k) => updateSettings(model, { top_k })}
            />
          )}
        </Field>
        <Field label="Max Tokens" help="Maximum response length.">
          {(id) => (
            <NumberInput
              id={id}
              min={1}
              max={131072}
              step={256}
              value={settings.max_tokens}
              read={maxTokensFromField}
              onValue={(max_tokens) => updateSettings(model, { max_tokens })}
            />
          )}
        </Field>
      </div>
    </section>
  );
});
