import { environmentProblem } from "./launch";
import type { McpRegistryPackage } from "./registryTypes";

export type WizardStep = "overview" | "env" | "args" | "review" | "install";

/** The wizard's steps for a package: the variables and arguments steps only when it has such entries. */
export function wizardSteps(pkg: McpRegistryPackage): WizardStep[] {
  const steps: WizardStep[] = ["overview"];
  if (pkg.environment_variables.length > 0) steps.push("env");
  if (pkg.package_arguments.length > 0) steps.push("args");
  steps.push("review", "install");
  return steps;
}

/** Whether every required entry has a value that is not blank. */
function requiredFilled(entries: { name: string; is_required: boolean }[], values: Record<string, string>): boolean {
  return entries.every((entry) => !entry.is_required || (values[entry.name] ?? "").trim() !== "");
}

/**
 * Whether "Next" may leave `step`: on "env" once every variable has a name that can be set and every
 * required one is filled, on "args" once every required argument is filled; on "overview" only when the
 * package can be run at all (`refused` is false).
 */
export function canGoNext(
  step: WizardStep,
  pkg: McpRegistryPackage,
  envValues: Record<string, string>,
  argValues: Record<string, string>,
  refused = false,
): boolean {
  if (step === "overview") return !refused;
  if (step === "env") return environmentProblem(pkg) === null && requiredFilled(pkg.environment_variables, envValues);
  if (step === "args") return requiredFilled(pkg.package_arguments, argValues);
  return true;
}

/** The environment sent: every variable whose value is not blank, trimmed. */
export function wizardEnvironment(envValues: Record<string, string>): Record<string, string> {
  const env: Record<string, string> = {};
  for (const [name, value] of Object.entries(envValues)) {
    if (value.trim() !== "") env[name] = value.trim();
  }
  return env;
}

/** A value as the review shows it: its first 20 characters and "..." when longer. */
export function reviewValue(value: string): string {
  return value.length > 20 ? `${value.slice(0, 20)}...` : value;
}
