import { useQueryClient } from "@tanstack/react-query";
import { type ReactNode, useId, useState } from "react";
import { Button } from "../shared/components/Button";
import { Input } from "../shared/components/Input";
import { errorText } from "../shared/bridge";
import { useFocusWhen } from "../shared/focus";
import { queryKeys } from "../shared/queryKeys";
import { mcpApi } from "./mcpApi";

export interface EnvRow {
  key: string;
  value: string;
}

/** The arguments text split at single spaces, each piece trimmed, empty pieces dropped (no quoting). */
export function splitArguments(text: string): string[] {
  return text
    .split(" ")
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

/** The rows in order as an object; a row without a key is dropped, a later row wins over an earlier one. */
export function environmentFromRows(rows: EnvRow[]): Record<string, string> {
  const env: Record<string, string> = {};
  for (const row of rows) {
    if (row.key !== "") env[row.key] = row.value;
  }
  return env;
}

function Field({ label, children, id }: { label: string; children: ReactNode; id: string }) {
  return (
    <div>
      <label htmlFor={id} className="mb-1 block text-xs font-medium text-text-muted">
        {label}
      </label>
      {children}
    </div>
  );
}

/** The form that adds a server by hand; `onClose` is told the name of the server added when it closes on adding one. */
export function AddServerForm({ onClose, initialName = "" }: { onClose: (added?: string) => void; initialName?: string }) {
  const client = useQueryClient();
  const [name, setName] = useState(initialName);
  const [command, setCommand] = useState("");
  const [argsText, setArgsText] = useState("");
  const [rows, setRows] = useState<EnvRow[]>([]);
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState("");
  // "+ Add variable" puts the focus in the new row's name, where the next key belongs.
  const [added, setAdded] = useState<number | null>(null);
  const newKey = useFocusWhen<HTMLInputElement>(added);
  const id = useId();

  const setRow = (index: number, change: Partial<EnvRow>) =>
    setRows((old) => old.map((row, i) => (i === index ? { ...row, ...change } : row)));

  const add = async () => {
    setAdding(true);
    setError("");
    try {
      await mcpApi.addServer(name, command, splitArguments(argsText), environmentFromRows(rows));
      await client.invalidateQueries({ queryKey: queryKeys.mcp.servers });
      onClose(name);
    } catch (reason) {
      // The form stays open with what was typed, and says why it was refused.
      setError(errorText(reason));
    } finally {
      setAdding(false);
    }
  };

  return (
    <section className="rounded-xl border border-border bg-surface-alt p-5">
      <h3 className="text-sm font-semibold text-text">Add MCP Server</h3>
      <div className="mt-4 grid gap-3">
        <Field label="Name" id={`${id}-name`}>
          <Input id={`${id}-name`} autoFocus placeholder="e.g. filesystem" value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        <Field label="Command" id={`${id}-command`}>
          <Input
            id={`${id}-command`}
            placeholder="e.g. npx or /usr/local/bin/mcp-server"
            value={command}
            onChange={(e) => setCommand(e.target.value)}
            className="font-mono"
          />
        </Field>
        <Field label="Arguments (space-separated)" id={`${id}-args`}>
          <Input
            id={`${id}-args`}
            placeholder="e.g. -y @modelcontextprotocol/server-filesystem /tmp"
            value={argsText}
            onChange={(e) => setArgsText(e.target.value)}
            className="font-mono"
          />
        </Field>
        <div>
          <span className="mb-1 block text-xs font-medium text-text-muted">Environment Variables</span>
          <div className="grid gap-2">
            {rows.map((row, index) => (
              <div key={index} className="flex items-center gap-2">
                <Input
                  ref={index === rows.length - 1 ? newKey : undefined}
                  aria-label="Variable name"
                  placeholder="KEY"
                  value={row.key}
                  onChange={(e) => setRow(index, { key: e.target.value })}
                  className="w-1/3 font-mono"
                />
                <Input
                  aria-label="Variable value"
                  placeholder="value"
                  value={row.value}
                  onChange={(e) => setRow(index, { value: e.target.value })}
                  className="font-mono"
                />
                <Button
                  variant="ghost"
                  aria-label="Remove variable"
                  onClick={() => setRows((old) => old.filter((_, i) => i !== index))}
                >
                  ×
                </Button>
              </div>
            ))}
          </div>
          <Button variant="ghost" size="sm" className="mt-2" onClick={() => {
              setRows((old) => [...old, { key: "", value: "" }]);
              setAdded((count) => (count ?? 0) + 1);
            }}>
            + Add variable
          </Button>
        </div>
      </div>
      {error && (
        <p role="alert" className="mt-4 whitespace-pre-wrap break-words rounded-lg border border-danger/40 bg-danger/10 px-3 py-2 text-sm text-danger">
          {error}
        </p>
      )}
      <div className="mt-5 flex gap-2">
        <Button variant="primary" disabled={name === "" || command === "" || adding} onClick={add}>
          Add Server
        </Button>
        <Button onClick={() => onClose()}>Cancel</Button>
      </div>
    </section>
  );
}
