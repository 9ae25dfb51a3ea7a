/** A label over a value cut to one line, shown whole as its tooltip. */
export function DetailRow({ label, value }: { label: string; value: string }) {
  return (
    <div className="min-w-0">
      <p className="text-xs text-text-muted">{label}</p>
      <p className="mt-0.5 truncate text-sm font-medium text-text" title={value}>
        {value}
      </p>
    </div>
  );
}
