import type { ReactNode } from "react";
import { NavIcon } from "./NavIcon";

export interface PagePlaceholderProps {
  title: string;
  icon: string;
  description: ReactNode;
}

/** Stands in for a screen that this build does not contain yet. */
export function PagePlaceholder({ title, icon, description }: PagePlaceholderProps) {
  return (
    <div className="mx-auto w-full max-w-5xl px-8 py-8">
      <h1 className="text-xl font-semibold tracking-tight text-text">{title}</h1>
      <div className="mt-6 flex flex-col items-center justify-center rounded-xl border border-dashed border-border bg-surface-alt/50 px-6 py-16 text-center">
        <div className="flex h-11 w-11 items-center justify-center rounded-xl border border-border bg-surface text-primary">
          <NavIcon name={icon} className="h-5 w-5" />
        </div>
        <p className="mt-4 text-sm font-medium text-text">{title} is not part of this build yet</p>
        <p className="mt-1 max-w-sm text-xs leading-relaxed text-text-muted">{description}</p>
      </div>
    </div>
  );
}
