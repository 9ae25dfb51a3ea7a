import { focusRing, openableProps } from "../shared/focus";
import { formatCount } from "../shared/format";
import { displayName, isLocalTransport, isRemoteTransport } from "./launch";
import { Badge, PackagePanel, type PackageActions } from "./PackagePanel";
import type { McpRegistryServer } from "./registryTypes";
import { useState } from "react";

/** A weekly download count as "1.2M/wk", "12.3K/wk" or "87/wk"; nothing for 0. */
export function weeklyDownloads(count: number): string {
  return count > 0 ? `${formatCount(count)}/wk` : "";
}

/** One server of the registry answer; expanded, its versions and packages. */
export function RegistryServerCard({
  server,
  expanded,
  onToggle,
  ...actions
}: { server: McpRegistryServer; expanded: boolean; onToggle: () => void } & PackageActions) {
  const [selected, setSelected] = useState(0);
  const version = server.versions[selected] ?? server.versions[0];
  const packages = version?.packages ?? server.packages;
  const hasLocal = packages.some(isLocalTransport);
  const hasRemote = packages.some(isRemoteTransport);
  const shown: McpRegistryServer = { ...server, version: version?.version ?? server.version, packages };
  const single = server.versions.length <= 1;
  const downloads = weeklyDownloads(server.weekly_downloads);

  return (
    <article
      data-testid="registry-server-card"
      onClick={onToggle}
      {...openableProps(onToggle, expanded)}
      className={`flex cursor-pointer flex-col rounded-xl border bg-surface-alt p-4 transition-colors ${focusRing} ${
        expanded ? "border-primary/60" : "h-40 border-border hover:border-text-muted/40 hover:bg-surface-hover/40"
      }`}
    >
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0 flex-1">
          <div className="flex min-w-0 items-baseline gap-2">
            <h3 className="truncate text-sm font-semibold text-text">{displayName(server)}</h3>
            <span className="shrink-0 text-xs text-text-muted">
              {single ? (server.version ? `v${server.version}` : "") : `${server.versions.length} versions`}
            </span>
          </div>
          <p className={`mt-1 text-xs text-text-muted ${expanded ? "" : "line-clamp-2"}`}>{server.description || " "}</p>
        </div>
        <div className="flex shrink-0 items-center gap-2 text-xs text-text-muted">
          {downloads && <span className="font-medium text-text">{downloads}</span>}
          <span aria-hidden="true">{expanded ? "▲" : "▼"}</span>
        </div>
      </div>
      <div className={`flex flex-wrap gap-1.5 ${expanded ? "mt-3" : "mt-auto pt-2"}`}>
        {packages.map((pkg, i) => (
          <Badge key={i}>{pkg.registry_type || "pkg"}</Badge>
        ))}
        {hasLocal && <Badge className="bg-success/15 text-success">local</Badge>}
        {hasRemote && <Badge className="bg-warning/15 text-warning">remote</Badge>}
        {packages.length === 0 && <Badge>manual</Badge>}
      </div>
      {expanded && (
        <div className="mt-4 space-y-4 border-t border-border pt-4" onClick={(e) => e.stopPropagation()}>
          {!single && (
            <div>
              <label htmlFor={`version-${server.name}`} className="mb-1 block text-xs font-medium text-text-muted">
                Version
              </label>
              <select
                id={`version-${server.name}`}
                value={selected < server.versions.length ? selected : 0}
                onChange={(e) => setSelected(Number(e.target.value))}
                className="h-8 rounded-md border border-border bg-surface px-2 text-sm text-text focus:border-primary focus:outline-none"
              >
                {server.versions.map((v, i) => (
                  <option key={i} value={i}>
                    v{v.version}
                    {i === 0 ? " (latest)" : ""}
                  </option>
                ))}
              </select>
            </div>
          )}
          <PackagePanel server={shown} {...actions} />
        </div>
      )}
    </article>
  );
}
