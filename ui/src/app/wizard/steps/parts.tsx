import type { ReactNode } from "react";

/** What every step's page is made of: a heading, a line of text, the row of buttons. */
export function Heading({ children }: { children: ReactNode }) {
  return <h1 className="text-xl font-semibold tracking-tight text-text">{children}</h1>;
}

export function Text({ children }: { children: ReactNode }) {
  return <p className="mt-2 text-sm leading-relaxed text-text-muted">{children}</p>;
}

/** The row under a step: the wizard's Back button on the left, the step's own buttons on the right. */
export function Actions({ back, children }: { back: ReactNode; children: ReactNode }) {
  return (
    <div className="mt-6 flex items-center justify-between gap-3">
      {back}
      {children}
    </div>
  );
}

export function choiceClass(chosen: boolean) {
  return `w-full rounded-lg border px-4 py-3 text-left transition-colors ${
    chosen ? "border-primary bg-primary/10 ring-1 ring-primary" : "border-border bg-surface hover:bg-surface-hover"
  }`;
}

/** The wizard's Back button, made by the wizard (which knows the order), placed by the step. */
export interface BackProp {
  back: ReactNode;
}
