import { forwardRef, type InputHTMLAttributes } from "react";

export interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  /** Draws the field in the danger colour. */
  invalid?: boolean;
}

/** A single-line text field. */
export const Input = forwardRef<HTMLInputElement, InputProps>(function Input({ invalid = false, className = "", ...rest }, ref) {
  return (
    <input
      ref={ref}
      aria-invalid={invalid || undefined}
      className={`h-9 w-full rounded-md border bg-surface px-3 text-sm text-text placeholder:text-text-muted/70 transition-colors focus:outline-none focus-visible:outline-none focus:ring-2 disabled:opacity-50 ${
        invalid ? "border-danger focus:ring-danger/30" : "border-border focus:border-primary focus:ring-primary/25"
      } ${className}`}
      {...rest}
    />
  );
});
