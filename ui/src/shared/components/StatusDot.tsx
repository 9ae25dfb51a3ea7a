import { useEffect, useRef } from "react";
import { pulseLight } from "../pulse";

export type StatusTone = "success" | "warning" | "danger" | "muted" | "primary";

const tones: Record<StatusTone, string> = {
  success: "bg-success",
  warning: "bg-warning",
  danger: "bg-danger",
  muted: "bg-text-muted",
  primary: "bg-primary",
};

/** A small round status light; `pulse` makes it breathe while something is under way. */
export function StatusDot({ tone, pulse = false, className = "" }: { tone: StatusTone; pulse?: boolean; className?: string }) {
  const light = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    const element = light.current;
    if (!pulse || !element) return;
    return pulseLight(element);
  }, [pulse]);
  return (
    <span
      ref={light}
      aria-hidden="true"
      data-tone={tone}
      className={`inline-block h-2 w-2 shrink-0 rounded-full ${tones[tone]} ${className}`}
    />
  );
}
