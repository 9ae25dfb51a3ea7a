import type { ReactNode } from "react";
import { Button } from "../shared/components/Button";
import { isLocalTransport, webLink } from "./launch";
import type { McpRegistryPackage, McpRegistryServer } from "./registryTypes";

export function Badge({ children, className = "bg-surface-hover text-text-muted" }: { children: ReactNode; className?: string }) {
  return <span className={`inline-flex items-center rounded px-1.5 py-0.5 text-[11px] font-medium ${className}`}>{children}</span>;
}

/** The registry, transport, runner and name of one package, and the names of its variables. */
export function PackageSummary({ pkg }: { pkg: McpRegistryPackage }) {
  return (
    <div className="min-w-0">
      <div className="flex flex-wrap items-center gap-1.5 text-xs text-text-muted">
        <Badge className="bg-primary/15 text-primary">{pkg.registry_type || "unknown"}</Badge>
        <Badge>{pkg.transport || "stdio"}</Badge>
        {pkg.runtime_hint && <span>via {pkg.runtime_hint}</span>}
      </div>
      <div className="mt-1 truncate font-mono text-sm text-text" title={pkg.identifier}>
        {pkg.identifier}
      </div>
      {pkg.environment_variables.length > 0 && (
        <div className="mt-0.5 whitespace-pre-wrap text-xs text-text-muted">Env: {pkg.environment_variables.map((v) => v.name).join(", ")}</div>
      )}
    </div>
  );
}

export interface PackageActions {
  onWizard: (server: McpRegistryServer, pkg: McpRegistryPackage) => void;
  onQuickAdd: (server: McpRegistryServer, pkg?: McpRegistryPackage) => void;
}

/** The packages of the selected version, each with its way in, and the server's links. */
export function PackagePanel({ server, onWizard, onQuickAdd }: { server: McpRegistryServer } & PackageActions) {
  const repository = webLink(server.repository_url);
  const website = webLink(server.website_url);
  return (
    <div className="space-y-3">
      {server.packages.length > 0 ? (
        <>
          <h4 className="text-xs font-semibold uppercase tracking-wide text-text-muted">Packages</h4>
          {server.packages.map((pkg, i) => (
            <div key={i} className="space-y-2 rounded-lg border border-border bg-surface p-3">
              <PackageSummary pkg={pkg} />
              {pkg.environment_variables.length > 0 && (
                <ul className="space-y-0.5 pl-3 text-xs">
                  {pkg.environment_variables.map((v) => (
                    <li key={v.name}>
                      <span className="whitespace-pre-wrap font-mono text-primary">{v.name}</span>
                      {v.is_required && <span className="text-danger">*</span>}
                      {v.description && <span className="text-text-muted"> {v.description}</span>}
                    </li>
                  ))}
                </ul>
              )}
              {isLocalTransport(pkg) ? (
                <Button size="sm" className="bg-success/15 text-success hover:bg-success/25" onClick={() => onWizard(server, pkg)}>
                  Setup with Wizard
                </Button>
              ) : (
                <Button size="sm" variant="primary" onClick={() => onQuickAdd(server, pkg)}>
                  Add to MCP Servers
                </Button>
              )}
            </div>
          ))}
        </>
      ) : (
        <div className="space-y-2">
          <p className="text-sm text-text-muted">No package info available. You can still add it and configure the command manually.</p>
          <Button size="sm" variant="primary" onClick={() => onQuickAdd(server)}>
            Add to MCP Servers
          </Button>
        </div>
      )}
      {(repository || website) && (
        <div className="flex gap-4 text-xs">
          {repository && (
            <a href={repository} target="_blank" rel="noreferrer noopener" className="text-primary hover:underline">
              Repository
            </a>
          )}
          {website && (
            <a href={website} target="_blank" rel="noreferrer noopener" className="text-primary hover:underline">
              Website
            </a>
          )}
        </div>
      )}
    </div>
  );
}
