/** The configuration previews of the CLI integration card and the texts around them. */

/** The placeholder API key the previews and the aider file carry; the local server checks none. */
export const PLACEHOLDER_API_KEY = "rizavudo";
/** Where opencode publishes its configuration schema. */
export const OPENCODE_SCHEMA_URL = "https://opencode.ai/config.json";
/** The server address shown until the core has answered. */
export const FALLBACK_ENDPOINT = "http://localhost:8080";
/** The model shown while none is loaded. */
export const NO_MODEL = "<model-name>";

export type CliTabId = "opencode" | "aider" | "cursor" | "continue" | "env";
/** The tools the core can configure. */
export type SetupTool = "opencode" | "aider" | "continue";

export interface CliTab {
  id: CliTabId;
  label: string;
  /** The configuration writer of the tab, if it has one; also the name the detection reports. */
  setup?: SetupTool;
}

export const cliTabs: CliTab[] = [
  { id: "opencode", label: "opencode", setup: "opencode" },
  { id: "aider", label: "aider", setup: "aider" },
  { id: "cursor", label: "Cursor" },
  { id: "continue", label: "Continue", setup: "continue" },
  { id: "env", label: "Environment" },
];

const YAML_NUMBER = /^(?:[-+]?(?:\.[0-9]+|[0-9][0-9_]*(?:\.[0-9_]*)?)(?:[eE][-+]?[0-9]+)?|0x[0-9a-fA-F_]+|0o?[0-7_]+|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))$/;
const YAML_KEYWORD = /^(?:null|Null|NULL|~|true|True|TRUE|false|False|FALSE|yes|Yes|YES|no|No|NO|on|On|ON|off|Off|OFF|y|Y|n|N)$/;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\x00-\x1f\x7f]/;
const ASCII_SPACE = /^[ \t\n\r\v\f]|[ \t\n\r\v\f]$/;

/** `value` as a YAML scalar: plain when YAML reads it back as the same text, else double-quoted (as the core writes it). */
export function yamlScalar(value: string): string {
  const quote =
    value === "" ||
    ASCII_SPACE.test(value) ||
    "-?:,[]{}#&*!|>'\"%@`".includes(value[0]) ||
    value.includes(": ") ||
    value.includes(" #") ||
    value.endsWith(":") ||
    CONTROL.test(value) ||
    YAML_NUMBER.test(value) ||
    YAML_KEYWORD.test(value);
  if (!quote) return value;
  let out = '"';
  for (const c of value) {
    if (c === '"') out += '\\"';
    else if (c === "\\") out += "\\\\";
    else if (c === "\n") out += "\\n";
    else if (c === "\t") out += "\\t";
    else if (c === "\r") out += "\\r";
    else if (CONTROL.test(c)) out += `\\x${c.charCodeAt(0).toString(16).padStart(2, "0")}`;
    else out += c;
  }
  return `${out}"`;
}

/**
 * `value` as one shell word: as it is when it holds only safe characters, else single-quoted, so that a
 * pasted line never runs part of a file name.
 */
export function shellWord(value: string): string {
  if (/^[A-Za-z0-9_./:@%+=,-]+$/.test(value)) return value;
  return `'${value.replace(/'/g, "'\\''")}'`;
}

/** The preview of one tab for the server address `endpoint` and the model `model`. */
export function cliPreview(tab: CliTabId, endpoint: string, model: string): string {
  const base = `${endpoint}/v1`;
  switch (tab) {
    case "opencode":
      return JSON.stringify(
        {
          $schema: OPENCODE_SCHEMA_URL,
          provider: {
            kestrune: {
              npm: "@ai-sdk/openai-compatible",
              name: "Kestrune",
              options: { baseURL: base },
              models: { [model]: { name: model } },
            },
          },
          model: `kestrune/${model}`,
        },
        null,
        2,
      );
    case "aider":
      return [`openai-api-base: ${yamlScalar(base)}`, `openai-api-key: ${PLACEHOLDER_API_KEY}`, `model: ${yamlScalar(`openai/${model}`)}`].join("\n");
    case "cursor":
      return JSON.stringify(
        { models: [{ title: model, provider: "openai", model, apiBase: base, apiKey: PLACEHOLDER_API_KEY }] },
        null,
        2,
      );
    case "continue":
      return [
        "name: Kestrune",
        "version: 0.0.1",
        "schema: v1",
        "",
        "models:",
        `  - name: ${yamlScalar(model)}`,
        "    provider: openai-compatible",
        `    model: ${yamlScalar(model)}`,
        `    apiBase: ${yamlScalar(endpoint)}`,
      ].join("\n");
    case "env":
      return [
        `export OPENAI_API_BASE=${shellWord(base)}`,
        `export OPENAI_API_KEY=${PLACEHOLDER_API_KEY}`,
        `export OPENAI_MODEL=${model === NO_MODEL ? model : shellWord(model)}`,
      ].join("\n");
  }
}

/** The text of a tab's setup button. */
export function setupButtonLabel(tab: CliTab, installed: boolean, model: string, busy: boolean): string {
  if (busy) return "Setting up...";
  return installed ? `Configure ${tab.label} with ${model}` : `Setup ${tab.label} config`;
}
