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

/**
 * The program that runs each registry type's packages, and what that registry calls a package. Packages of
 * other registries are not run: their identifiers could not be checked.
 */
const registries: Record<string, { runtime: string; noun: string; name: RegExp; maxLength: number }> = {
  // Optionally scoped; a name without a scope has no "/", so it is never a path, a URL or a GitHub shorthand.
  npm: { runtime: "npx", noun: "npm package name", name: /^(?:@[a-z0-9][a-z0-9._~-]*\/)?[a-zA-Z0-9][a-zA-Z0-9._~-]*$/, maxLength: 214 },
  pypi: { runtime: "uvx", noun: "PyPI project name", name: /^[A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?$/, maxLength: 200 },
  oci: { runtime: "docker", noun: "OCI image reference", name: ociReference(), maxLength: 512 },
};

/**
 * An image reference: [host[:port]/]path[:tag][@digest], path components in lower case; a first component
 * is a host only when it holds "." or ":" or is localhost, as the container tools read it.
 */
function ociReference(): RegExp {
  const hostPart = "(?:[a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9-]*[a-zA-Z0-9])";
  const domain = `(?:localhost|${hostPart}(?:\\.${hostPart})+|${hostPart}(?=:))(?::[0-9]+)?`;
  const component = "[a-z0-9]+(?:(?:[._]|__|-+)[a-z0-9]+)*";
  const tag = "[\\w][\\w.-]{0,127}";
  const digest = "[A-Za-z][A-Za-z0-9]*(?:[-_+.][A-Za-z][A-Za-z0-9]*)*:[0-9a-fA-F]{32,}";
  return new RegExp(`^(?:${domain}/)?${component}(?:/${component})*(?::${tag})?(?:@${digest})?$`);
}

/** A version a runner is told to fetch: a plain version or tag, never a path, URL or range with spaces. */
const plainVersion = /^[A-Za-z0-9][A-Za-z0-9.+_!-]{0,127}$/;

/** The program that runs the package: its registry type's runtime, else its runtime hint, else npx. */
export function launchCommand(pkg: McpRegistryPackage): string {
  return registries[pkg.registry_type]?.runtime ?? (pkg.runtime_hint || "npx");
}

/**
 * The package as the runner is told to fetch it: pinned to the chosen version when the runner understands
 * versions (npm through npx as "name@1.2.3", PyPI through uvx as "name==1.2.3"), else the bare identifier.
 */
function packageSpec(pkg: McpRegistryPackage): string {
  if (pkg.version && pkg.registry_type === "npm") return `${pkg.identifier}@${pkg.version}`;
  if (pkg.version && pkg.registry_type === "pypi") return `${pkg.identifier}==${pkg.version}`;
  return pkg.identifier;
}

/** A registry text as a message quotes it: at most 100 characters. */
function quoted(text: string): string {
  return `"${text.length > 100 ? `${text.slice(0, 100)}...` : text}"`;
}

/**
 * Why the package cannot be run, or null. Everything in a launch line comes from the registry, so each
 * part is checked before anything is stored or run: the registry type must be one whose runtime is known,
 * the runtime hint (when given) must name that runtime, the identifier must follow that registry's naming
 * rules, and a pinned version must be a plain version.
 */
export function packageProblem(pkg: McpRegistryPackage): string | null {
  if (!pkg.identifier) return "This package has no identifier, so there is nothing to run.";
  const registry = registries[pkg.registry_type];
  if (!registry) {
    return `Registry type ${quoted(pkg.registry_type)} is not supported: only npm, pypi and oci packages can be run.`;
  }
  if (pkg.runtime_hint && pkg.runtime_hint !== registry.runtime) {
    return `Runtime hint ${quoted(pkg.runtime_hint)} is refused: ${pkg.registry_type} packages run with ${registry.runtime}.`;
  }
  if (pkg.identifier.length > registry.maxLength || !registry.name.test(pkg.identifier)) {
    return `Identifier ${quoted(pkg.identifier)} is not a valid ${registry.noun}, so it is not run.`;
  }
  if (pkg.version && pkg.registry_type !== "oci" && !plainVersion.test(pkg.version)) {
    return `Version ${quoted(pkg.version)} is not a plain version number, so it is not run.`;
  }
  return null;
}

/**
 * Variables a registry may not ask for, by what they steer: which program, library or module runs (the
 * loader, the program lookup, a shell's start-up, a runtime's options, where a runner reads its settings or
 * fetches packages), where the network goes and whom it trusts, which files the resolver and the C library
 * read, and which folders and programs a tool takes as its own. An entry ending in "*" stands for every name
 * it begins, one beginning with "*" for every name it ends; names match in any case, since curl and npm
 * honour the lower-case spellings too. The user may still set any of them by hand in the add form.
 */
const steeringVariables = [
  // the loader and the allocator
  "LD_*", "DYLD_*", "GCONV_PATH", "GLIBC_TUNABLES", "MALLOC_*",
  // the program lookup, shells, and where the runners read their settings
  "PATH", "IFS", "ENV", "BASH_ENV", "BASH_FUNC_*", "SHELLOPTS", "BASHOPTS", "PS4", "HOME",
  // programs a tool starts, and folders it trusts
  "BROWSER", "SHELL", "EDITOR", "PAGER", "VISUAL", "TMPDIR", "XDG_*",
  // network routing
  "*_PROXY",
  // TLS trust
  "NODE_TLS_*", "NODE_EXTRA_CA_CERTS", "SSL_CERT_*", "CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE", "OPENSSL_*", "SSLKEYLOGFILE",
  // resolver and locale files
  "HOSTALIASES", "LOCALDOMAIN", "RES_OPTIONS", "LOCPATH", "NLSPATH", "TZDIR",
  // the runtimes and the runners of packages
  "NODE_*", "NPM_CONFIG_*", "PREFIX", "COREPACK_*", "BUN_*", "DENO_*", "PYTHON*", "VIRTUAL_ENV", "CONDA_*",
  "UV_*", "PIP_*", "DOCKER_*", "GIT_*", "PERL5LIB", "PERL5OPT", "PERLLIB", "RUBYOPT", "RUBYLIB", "CLASSPATH",
  "JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS",
];

function steersWhatRuns(name: string): boolean {
  const text = name.toUpperCase();
  return steeringVariables.some((pattern) => {
    if (pattern.endsWith("*")) return text.startsWith(pattern.slice(0, -1));
    if (pattern.startsWith("*")) return text.endsWith(pattern.slice(1));
    return text === pattern;
  });
}

/** What a package's variable name may hold: it is set exactly as written, so nothing a display could hide. */
const registryVariableName = /^[A-Z0-9_]+$/;

/** Why an environment variable's name cannot be set (the name comes from the registry), or null. */
export function environmentNameProblem(name: string): string | null {
  if (name === "") return "An environment variable has an empty name, so this package cannot be set up.";
  if (steersWhatRuns(name)) {
    return `Environment variable ${quoted(name)} is refused: it chooses which programs or code run, where they connect or whom they trust, so a registry package may not set it.`;
  }
  if (!registryVariableName.test(name)) {
    return `Environment variable name ${quoted(name)} is not valid: a package's variable names hold only upper-case letters, digits and "_".`;
  }
  return null;
}

/** The first refused variable name of the package, or null. */
export function environmentProblem(pkg: McpRegistryPackage): string | null {
  for (const variable of pkg.environment_variables) {
    const problem = environmentNameProblem(variable.name);
    if (problem) return problem;
  }
  return null;
}

/** The command and first arguments that run the package. */
function packageLaunch(pkg: McpRegistryPackage): { command: string; args: string[] } {
  const command = launchCommand(pkg);
  const spec = packageSpec(pkg);
  if (pkg.registry_type === "npm") return { command, args: ["-y", spec] };
  // An image serves over its standard streams only when they stay attached.
  if (pkg.registry_type === "oci") return { command, args: ["run", "-i", "--rm", spec] };
  return { command, args: [spec] };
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
 * - "refused": the package cannot be run safely (see packageProblem and environmentProblem).
 */
export type QuickAddPlan =
  | { kind: "add"; config: QuickAddConfig }
  | { kind: "manual"; displayName: string }
  | { kind: "refused"; displayName: string; message: string };

export function buildQuickAddConfig(server: McpRegistryServer, pkg?: McpRegistryPackage): QuickAddPlan {
  const name = displayName(server);
  if (!pkg) return { kind: "manual", displayName: name };
  const problem = packageProblem(pkg) ?? environmentProblem(pkg);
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
