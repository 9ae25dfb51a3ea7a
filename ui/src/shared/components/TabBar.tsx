export interface TabItem {
  id: string;
  label: string;
}

export interface TabBarProps {
  tabs: TabItem[];
  active: string;
  onChange: (id: string) => void;
}

/** A row of tab buttons; the active one is drawn in the primary colour. */
export function TabBar({ tabs, active, onChange }: TabBarProps) {
  return (
    <div role="tablist" className="inline-flex items-center gap-1 rounded-lg border border-border bg-surface-alt p-1">
      {tabs.map((tab) => {
        const selected = tab.id === active;
        return (
          <button
            key={tab.id}
            type="button"
            role="tab"
            aria-selected={selected}
            onClick={() => onChange(tab.id)}
            className={`h-7 rounded-md px-3 text-xs font-medium transition-colors ${
              selected ? "bg-primary text-white shadow-sm" : "text-text-muted hover:bg-surface-hover hover:text-text"
            }`}
          >
            {tab.label}
          </button>
        );
      })}
    </div>
  );
}
