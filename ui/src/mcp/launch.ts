import type { McpRegistryPackage, McpRegistryServer } from "./registryTypes";

/** The server's title, else the part of its name after the last "/", else the whole name. */
export function displayName(server: Pick<McpRegistryServer, "name" | "title">): string {
  if (server.title) return server.title;
  return shortName(server.name) || server.name;
}

/** The part of a registry name after its last "/". */
export function shortName(name: string): string {
  return name.slice(name.lastIndexOf("/") + 1);
}

/** A package the application runs itself and talks to over its standard streams. */
export function isLocalTransport(pkg: McpRegistryPackage): boolean {
  return pkg.transport === "" || pkg.transport === "stdio";
}

/** A package served over the network. */
export function isRemoteTransport(pkg: McpRegistryPackage): boolean {
  return pkg.transport === "sse" || pkg.transport === "streamable-http";
}

/** The program that runs the package: its runtime hint, else uvx for PyPI and npx for the rest. */
export function launchCommand(pkg: McpRegistryPackage): string {
  if (pkg.runtime_hint) return pkg.runtime_hint;
  return pkg.registry_type === "pypi" ? "uvx" : "npx";
}

/**
 * The package as the runner is told to fetch it: pinned to the chosen version when the runner understands
 * versions (npm through npx as "name@1.2.3", PyPI through uvx as "name==1.2.3"), else the bare identifier.
 */
function packageSpec(pkg: McpRegistryPackage, command: string): string {
  if (pkg.version && pkg.registry_type === "npm" && command === "npx") return `${pkg.identifier}@${pkg.version}`;
  if (pkg.version && pkg.registry_type === "pypi" && command === "uvx") return `${pkg.identifier}==${pkg.version}`;
  return pkg.identifier;
}

const unsafeCharacters = /[\s\u0000-\u001f\u007f-\u009f]/u;

/**
 * Why the package cannot be turned into a launch line, or null. The identifier comes from the registry and
 * becomes an argument of npx or uvx: one that starts with "-" would be read as an option, and white space
 * or control characters have no place in a package name.
 */
export function identifierProblem(pkg: McpRegistryPackage): string | null {
  if (!pkg.identifier) return "This package has no identifier, so there is nothing to run.";
  const spec = packageSpec(pkg, launchCommand(pkg));
  if (pkg.identifier.startsWith("-") || unsafeCharacters.test(spec)) {
    return `The package "${spec}" cannot be run: a package name must not start with "-" or contain spaces or control characters.`;
  }
  return null;
}

/** The command and first arguments that run the package. */
function packageLaunch(pkg: McpRegistryPackage): { command: string; args: string[] } {
  const command = launchCommand(pkg);
  const spec = packageSpec(pkg, command);
  return { command, args: pkg.registry_type === "npm" && command === "npx" ? ["-y", spec] : [spec] };
}

/** The launch line of the install wizard: the package, then every argument value typed, as typed. */
export function buildWizardCommand(pkg: McpRegistryPackage, argValues: Record<string, string>): { command: string; args: string[] } {
  const { command, args } = packageLaunch(pkg);
  for (const arg of pkg.package_arguments) {
    const value = argValues[arg.name] ?? "";
    if (value !== "") args.push(value);
  }
  return { command, args };
}

export interface QuickAddConfig {
  displayName: string;
  command: string;
  args: string[];
  env: Record<string, string>;
}

/**
 * What a quick add does:
 * - "add": store this configuration, with "<name>" placeholders for the required arguments and
 *   "<description>" placeholders for the required variables;
 * - "manual": the server names no package, so there is no launch line to store; the user writes one;
 * - "refused": the package cannot be run safely (see identifierProblem).
 */
export type QuickAddPlan =
  | { kind: "add"; config: QuickAddConfig }
  | { kind: "manual"; displayName: string }
  | { kind: "refused"; displayName: string; message: string };

export function buildQuickAddConfig(server: McpRegistryServer, pkg?: McpRegistryPackage): QuickAddPlan {
  const name = displayName(server);
  if (!pkg) return { kind: "manual", displayName: name };
  const problem = identifierProblem(pkg);
  if (problem) return { kind: "refused", displayName: name, message: problem };
  const { command, args } = packageLaunch(pkg);
  for (const arg of pkg.package_arguments) {
    if (arg.is_required) args.push(`<${arg.name}>`);
  }
  const env: Record<string, string> = {};
  for (const variable of pkg.environment_variables) {
    if (variable.is_required) env[variable.name] = `<${variable.description || "set value"}>`;
  }
  return { kind: "add", config: { displayName: name, command, args, env } };
}

/** The address when it is an http or https link, else null (no other scheme is offered to the browser). */
export function webLink(url: string): string | null {
  if (!url) return null;
  try {
    const parsed = new URL(url);
    return parsed.protocol === "http:" || parsed.protocol === "https:" ? url : null;
  } catch {
    return null;
  }
}
