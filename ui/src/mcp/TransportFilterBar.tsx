import type { TransportFilter } from "./registryTypes";

const filters: { value: TransportFilter; label: string }[] = [
  { value: "all", label: "All" },
  { value: "local", label: "Local (stdio)" },
  { value: "remote", label: "Remote" },
];

/** Which transports the search keeps; a click searches again at once. */
export function TransportFilterBar({ filter, onChange }: { filter: TransportFilter; onChange: (filter: TransportFilter) => void }) {
  return (
    <div className="flex gap-1.5" role="group" aria-label="Transport">
      {filters.map((f) => (
        <button
          key={f.value}
          type="button"
          aria-pressed={filter === f.value}
          onClick={() => onChange(f.value)}
          className={`h-7 rounded-md px-3 text-xs font-medium transition-colors ${
            filter === f.value ? "bg-primary text-white" : "border border-border bg-surface-alt text-text-muted hover:bg-surface-hover hover:text-text"
          }`}
        >
          {f.label}
        </button>
      ))}
    </div>
  );
}
