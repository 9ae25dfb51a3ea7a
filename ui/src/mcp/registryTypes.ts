/** Records of the MCP registry search, as the core sends them. */

/** An environment variable or a package argument of a registry package. */
export interface McpEnvVar {
  name: string;
  description: string;
  is_required: boolean;
}

export type McpPackageArg = McpEnvVar;

export interface McpRegistryPackage {
  /** "npm", "pypi", ... */
  registry_type: string;
  identifier: string;
  version: string;
  /** The program that runs the package, e.g. "npx"; empty when the registry gives none. */
  runtime_hint: string;
  /** "stdio", "sse", "streamable-http" or empty. */
  transport: string;
  environment_variables: McpEnvVar[];
  package_arguments: McpPackageArg[];
}

export interface McpRegistryServerVersion {
  version: string;
  packages: McpRegistryPackage[];
  published_at: string;
}

export interface McpRegistryServer {
  name: string;
  title: string;
  description: string;
  version: string;
  repository_url: string;
  website_url: string;
  icon_url: string;
  packages: McpRegistryPackage[];
  published_at: string;
  /** At least one; the first is the server's own version. */
  versions: McpRegistryServerVersion[];
  weekly_downloads: number;
}

/** "all", "local" or "remote". */
export type TransportFilter = "all" | "local" | "remote";
