import { Page } from "../shared/components/Page";
import { NavIcon } from "./NavIcon";

export interface PagePlaceholderProps {
  title: string;
  icon: string;
  description: string;
}

/** Stands in for a screen that this build does not contain yet. */
export function PagePlaceholder({ title, icon, description }: PagePlaceholderProps) {
  return (
    <Page title={title} description={description}>
      <div className="flex flex-col items-center justify-center rounded-xl border border-dashed border-border bg-surface-alt/40 px-6 py-20 text-center">
        <div className="flex h-12 w-12 items-center justify-center rounded-xl border border-border bg-surface-alt text-primary shadow-sm">
          <NavIcon name={icon} className="h-5 w-5" />
        </div>
        <p className="mt-4 text-sm font-medium text-text">{title} is not part of this build yet</p>
        <p className="mt-1 text-xs text-text-muted">This screen arrives with a later release of Kestrune.</p>
      </div>
    </Page>
  );
}
