import type { ReactNode } from "react";

export interface PageProps {
  title: ReactNode;
  description?: ReactNode;
  /** Controls at the right of the heading, such as a TabBar. */
  actions?: ReactNode;
  children?: ReactNode;
}

/** The common frame of a screen in the main area: a heading row over the content. */
export function Page({ title, description, actions, children }: PageProps) {
  return (
    <div className="mx-auto w-full max-w-5xl px-8 pb-12 pt-7">
      <header className="flex min-h-9 items-start justify-between gap-6">
        <div className="min-w-0">
          <h1 className="text-xl font-semibold tracking-tight text-text">{title}</h1>
          {description && <p className="mt-1 text-sm text-text-muted">{description}</p>}
        </div>
        {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
      </header>
      <div className="mt-6">{children}</div>
    </div>
  );
}
