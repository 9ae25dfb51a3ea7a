import type { ReactNode } from "react";
import { Button } from "../shared/components/Button";
import { Modal } from "../shared/components/Modal";

const common: [string, string][] = [
  ["Filesystem", "Read, write, and search files"],
  ["Brave Search", "Search the web"],
  ["GitHub", "Manage repos, issues, PRs"],
  ["SQLite", "Query local databases"],
  ["Memory", "Persistent knowledge store"],
  ["Fetch", "Make HTTP requests"],
];

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section>
      <h3 className="mb-1.5 text-sm font-semibold text-text">{title}</h3>
      {children}
    </section>
  );
}

/** What MCP servers are and how Kestrune uses them. */
export function McpHelpModal({ onClose }: { onClose: () => void }) {
  return (
    <Modal
      title="What are MCP Servers?"
      onClose={onClose}
      closeLabel="x"
      width={600}
      footer={
        <div className="flex items-center justify-between gap-4">
          <span>
            Learn more at <span className="text-primary">modelcontextprotocol.io</span>
          </span>
          <Button variant="primary" size="sm" onClick={onClose}>
            Got it
          </Button>
        </div>
      }
    >
      <div className="space-y-5 text-sm text-text-muted">
        <Section title="The basics">
          <p>
            MCP (<span className="text-text">Model Context Protocol</span>) is an open standard that lets your LLM connect to
            external tools and data sources. Think of MCP servers as plugins that give your AI superpowers — like searching
            the web, reading files, querying databases, or controlling applications.
          </p>
        </Section>
        <Section title="How it works">
          <ol className="space-y-1.5">
            <li>
              1. <strong className="text-text">You add an MCP server</strong> — either from the Browse tab or by manually
              configuring one. Each server provides a set of tools.
            </li>
            <li>
              2. <strong className="text-text">You enable it in Chat</strong> — toggle the MCP servers you want active for a
              conversation. The LLM can then see and use the tools they provide.
            </li>
            <li>
              3. <strong className="text-text">The LLM calls tools automatically</strong> — when it decides a tool would help
              answer your question, it sends a request to the MCP server and uses the result in its response.
            </li>
          </ol>
        </Section>
        <Section title="Example">
          <p>
            If you add a <span className="text-text">filesystem MCP server</span>, your LLM can read and write files on your
            computer. Ask it <em className="text-primary">&quot;Summarize all the .txt files in my Documents folder&quot;</em>{" "}
            and it will use the filesystem tools to list files, read their contents, and produce a summary.
          </p>
        </Section>
        <Section title="Common MCP servers">
          <dl className="grid grid-cols-2 gap-x-6 gap-y-2">
            {common.map(([name, description]) => (
              <div key={name}>
                <dt className="font-medium text-text">{name}</dt>
                <dd className="text-xs">{description}</dd>
              </div>
            ))}
          </dl>
        </Section>
        <div className="rounded-lg border border-warning/40 bg-warning/10 px-3 py-2">
          <h3 className="font-semibold text-warning">Important note</h3>
          <p className="mt-1 text-text">
            MCP servers run locally on your machine. They can access your files, network, and other resources depending on
            their configuration. Only install MCP servers from sources you trust. Tool calls require a model that supports
            function calling.
          </p>
        </div>
      </div>
    </Modal>
  );
}
