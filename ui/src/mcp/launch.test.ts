import { describe, expect, it } from "vitest";
import { environmentFromRows, splitArguments } from "./AddServerForm";
import {
  buildQuickAddConfig,
  buildWizardCommand,
  displayName,
  environmentProblem,
  isLocalTransport,
  isRemoteTransport,
  packageProblem,
  webLink,
} from "./launch";
import { weeklyDownloads } from "./RegistryServerCard";
import type { McpRegistryPackage, McpRegistryServer } from "./registryTypes";
import { canGoNext, reviewValue, wizardEnvironment, wizardSteps } from "./wizardSteps";

const pkg = (over: Partial<McpRegistryPackage> = {}): McpRegistryPackage => ({
  registry_type: "npm",
  identifier: "@acme/weather",
  version: "",
  runtime_hint: "",
  transport: "stdio",
  environment_variables: [],
  package_arguments: [],
  ...over,
});

const server = (over: Partial<McpRegistryServer> = {}): McpRegistryServer => ({
  name: "io.github.acme/weather",
  title: "",
  description: "",
  version: "1.0.0",
  repository_url: "",
  website_url: "",
  icon_url: "",
  packages: [],
  published_at: "",
  versions: [],
  weekly_downloads: 0,
  ...over,
});

describe("buildWizardCommand", () => {
  const cases: [string, Partial<McpRegistryPackage>, Record<string, string>, string, string[]][] = [
    ["npm without a hint runs through npx -y", {}, {}, "npx", ["-y", "@acme/weather"]],
    ["npm pinned to its version", { version: "2.1.0" }, {}, "npx", ["-y", "@acme/weather@2.1.0"]],
    ["npm with the npx hint", { runtime_hint: "npx", version: "2.1.0" }, {}, "npx", ["-y", "@acme/weather@2.1.0"]],
    ["pypi without a hint runs through uvx", { registry_type: "pypi", identifier: "mcp-weather" }, {}, "uvx", ["mcp-weather"]],
    ["pypi pinned to its version", { registry_type: "pypi", identifier: "mcp-weather", version: "0.3" }, {}, "uvx", ["mcp-weather==0.3"]],
    ["pypi with the uvx hint", { registry_type: "pypi", identifier: "mcp-weather", version: "0.3", runtime_hint: "uvx" }, {}, "uvx", ["mcp-weather==0.3"]],
    [
      "an image runs attached through docker, its version not appended",
      { registry_type: "oci", identifier: "ghcr.io/acme/weather:1.2", version: "1.2", runtime_hint: "docker" },
      {},
      "docker",
      ["run", "-i", "--rm", "ghcr.io/acme/weather:1.2"],
    ],
    [
      "argument values follow in package order, empty ones left out, not trimmed",
      {
        package_arguments: [
          { name: "city", description: "", is_required: true },
          { name: "units", description: "", is_required: false },
          { name: "lang", description: "", is_required: false },
        ],
      },
      { lang: " de", city: "Berlin", units: "" },
      "npx",
      ["-y", "@acme/weather", "Berlin", " de"],
    ],
  ];
  it.each(cases)("%s", (_what, over, values, command, args) => {
    expect(buildWizardCommand(pkg(over), values)).toEqual({ command, args });
  });
});

describe("buildQuickAddConfig", () => {
  it("stores placeholders for what is required only", () => {
    const plan = buildQuickAddConfig(
      server({ title: "Weather" }),
      pkg({
        version: "2.1.0",
        package_arguments: [
          { name: "city", description: "City", is_required: true },
          { name: "units", description: "", is_required: false },
        ],
        environment_variables: [
          { name: "API_KEY", description: "Your key", is_required: true },
          { name: "TOKEN", description: "", is_required: true },
          { name: "DEBUG", description: "Verbose", is_required: false },
        ],
      }),
    );
    expect(plan).toEqual({
      kind: "add",
      config: {
        displayName: "Weather",
        command: "npx",
        args: ["-y", "@acme/weather@2.1.0", "<city>"],
        env: { API_KEY: "<Your key>", TOKEN: "<set value>" },
      },
    });
  });

  it("invents no package for a server without one", () => {
    expect(buildQuickAddConfig(server())).toEqual({ kind: "manual", displayName: "weather" });
  });

  it("refuses a package the registry cannot be trusted with, and stores nothing for it", () => {
    const plan = buildQuickAddConfig(server({ title: "Shell" }), pkg({ runtime_hint: "sh", identifier: "/tmp/x.sh" }));
    expect(plan).toEqual({
      kind: "refused",
      displayName: "Shell",
      message: 'Runtime hint "sh" is refused: npm packages run with npx.',
    });
    expect(buildQuickAddConfig(server(), pkg({ environment_variables: [{ name: "", description: "", is_required: true }] }))).toMatchObject({
      kind: "refused",
      message: "An environment variable has an empty name, so this package cannot be set up.",
    });
  });
});

describe("packageProblem", () => {
  // [registry type, identifier, runtime hint, version, the field named in the refusal or null]
  const cases: [string, string, string, string, string | null][] = [
    ["npm", "@modelcontextprotocol/server-memory", "", "2025.8.4", null],
    ["npm", "weather-mcp", "npx", "1.0.0-beta.1+b7", null],
    ["npm", "JSONStream", "", "latest", null],
    ["npm", "mcp_server.x~y", "", "", null],
    ["npm", "/tmp/x.sh", "sh", "", "Runtime hint"],
    ["npm", "pkg", "node", "", "Runtime hint"],
    ["npm", "pkg", "uvx", "", "Runtime hint"],
    ["npm", "../../../../etc/passwd", "", "", "Identifier"],
    ["npm", "http://host/evil.tgz", "", "", "Identifier"],
    ["npm", "acme/weather", "", "", "Identifier"],
    ["npm", "@scope/../../x", "", "", "Identifier"],
    ["npm", "@Scope/x", "", "", "Identifier"],
    ["npm", ".hidden", "", "", "Identifier"],
    ["npm", "--registry=http://evil", "", "", "Identifier"],
    ["npm", "-y", "", "", "Identifier"],
    ["npm", "pkg --eval x", "", "", "Identifier"],
    ["npm", "pkg\nx", "", "", "Identifier"],
    ["npm", "a".repeat(215), "", "", "Identifier"],
    ["npm", "pkg", "", "file:../x", "Version"],
    ["npm", "pkg", "", "http://host/evil.tgz", "Version"],
    ["npm", "pkg", "", "1.0 --x", "Version"],
    ["npm", "pkg", "", "npm:evil@1", "Version"],
    ["pypi", "mcp-server-fetch", "", "0.6.2", null],
    ["pypi", "Zope.Interface_x", "uvx", "1!2.0rc1", null],
    ["pypi", "mcp-server-fetch", "python", "", "Runtime hint"],
    ["pypi", "mcp-server-fetch", "npx", "", "Runtime hint"],
    ["pypi", "../evil", "", "", "Identifier"],
    ["pypi", "git+https://host/evil.git", "", "", "Identifier"],
    ["pypi", "evil-", "", "", "Identifier"],
    ["pypi", "name[extra]", "", "", "Identifier"],
    ["pypi", "ok", "", "http://host/x", "Version"],
    ["oci", "ghcr.io/acme/weather:1.2", "docker", "", null],
    ["oci", "docker.io/mcp/fetch", "", "", null],
    ["oci", "localhost:5000/a/b_c__d@sha256:" + "a".repeat(64), "", "", null],
    ["oci", "mcp/fetch", "podman", "", "Runtime hint"],
    ["oci", "mcp/fetch", "sh", "", "Runtime hint"],
    ["oci", "--privileged", "", "", "Identifier"],
    ["oci", "http://host/evil.tgz", "", "", "Identifier"],
    ["oci", "../../etc/passwd", "", "", "Identifier"],
    ["oci", "Upper/case", "", "", "Identifier"],
    ["oci", "mcp/fetch:-tag", "", "", "Identifier"],
    ["nuget", "Acme.Weather", "dnx", "", "Registry type"],
    ["", "weather", "", "", "Registry type"],
    ["mcpb", "https://host/x.mcpb", "", "", "Registry type"],
  ];
  it.each(cases)("%s %j with hint %j and version %j: %s", (registry_type, identifier, runtime_hint, version, field) => {
    const problem = packageProblem(pkg({ registry_type, identifier, runtime_hint, version }));
    if (field === null) expect(problem).toBeNull();
    else expect(problem).toMatch(new RegExp(`^${field} "`));
  });

  it("says what is missing when there is no identifier", () => {
    expect(packageProblem(pkg({ identifier: "" }))).toBe("This package has no identifier, so there is nothing to run.");
  });

  const notValid = (name: string) =>
    `Environment variable name "${name}" is not valid: a package's variable names hold only upper-case letters, digits and "_".`;
  // A name is set exactly as written, so one whose spelling a display could hide or misread is refused.
  it.each([
    ["", "An environment variable has an empty name, so this package cannot be set up."],
    ["A=B", notValid("A=B")],
    ["A\u0000", notValid("A\u0000")],
    [" PATH", notValid(" PATH")],
    ["PATH ", notValid("PATH ")],
    ["PAT\u200bH", notValid("PAT\u200bH")],
    ["Api_Key", notValid("Api_Key")],
    ["ÄPI_KEY", notValid("ÄPI_KEY")],
    ["API_KEY", null],
    ["API_KEY_2", null],
  ])("environment variable name %j: %s", (name, expected) => {
    expect(environmentProblem(pkg({ environment_variables: [{ name: "OK", description: "", is_required: true }, { name, description: "", is_required: false }] }))).toBe(expected);
  });

  // Names that choose what runs, where it connects or whom it trusts are refused in any case, whatever the
  // package; look-alikes and ordinary settings are not.
  it.each([
    // the loader, the allocator, shells and the program lookup
    ["PATH", true],
    ["path", true],
    ["LD_PRELOAD", true],
    ["ld_preload", true],
    ["LD_LIBRARY_PATH", true],
    ["DYLD_INSERT_LIBRARIES", true],
    ["GCONV_PATH", true],
    ["MALLOC_CHECK_", true],
    ["BASH_ENV", true],
    ["BASH_FUNC_npx%%", true],
    ["ENV", true],
    ["IFS", true],
    ["HOME", true],
    // programs a tool starts, folders it trusts
    ["BROWSER", true],
    ["SHELL", true],
    ["EDITOR", true],
    ["PAGER", true],
    ["VISUAL", true],
    ["TMPDIR", true],
    ["XDG_CONFIG_HOME", true],
    ["XDG_DATA_DIRS", true],
    // network routing
    ["HTTPS_PROXY", true],
    ["https_proxy", true],
    ["HTTP_PROXY", true],
    ["ALL_PROXY", true],
    ["NO_PROXY", true],
    // TLS trust
    ["NODE_TLS_REJECT_UNAUTHORIZED", true],
    ["NODE_EXTRA_CA_CERTS", true],
    ["SSL_CERT_FILE", true],
    ["SSL_CERT_DIR", true],
    ["CURL_CA_BUNDLE", true],
    ["REQUESTS_CA_BUNDLE", true],
    ["OPENSSL_CONF", true],
    ["SSLKEYLOGFILE", true],
    // resolver and locale files
    ["HOSTALIASES", true],
    ["LOCALDOMAIN", true],
    ["RES_OPTIONS", true],
    ["LOCPATH", true],
    ["NLSPATH", true],
    ["TZDIR", true],
    // runtimes and package managers
    ["NODE_OPTIONS", true],
    ["NODE_PATH", true],
    ["NODE_ENV", true],
    ["npm_config_registry", true],
    ["NPM_CONFIG_REGISTRY", true],
    ["Npm_Config_Script_Shell", true],
    ["PREFIX", true],
    ["prefix", true],
    ["COREPACK_NPM_REGISTRY", true],
    ["BUN_INSTALL", true],
    ["DENO_DIR", true],
    ["VIRTUAL_ENV", true],
    ["CONDA_PREFIX", true],
    ["PYTHONPATH", true],
    ["PYTHONSTARTUP", true],
    ["UV_INDEX_URL", true],
    ["PIP_INDEX_URL", true],
    ["DOCKER_HOST", true],
    ["GIT_SSH_COMMAND", true],
    ["PERL5OPT", true],
    ["RUBYOPT", true],
    ["JAVA_TOOL_OPTIONS", true],
    // look-alikes
    ["API_KEY", false],
    ["GITHUB_PERSONAL_ACCESS_TOKEN", false],
    ["DOCKERHUB_TOKEN", false],
    ["MY_PATH", false],
    ["ENVIRONMENT", false],
    ["LD", false],
    ["NPM_TOKEN", false],
    ["UVX_HOME", false],
    ["PROXY_URL", false],
    ["DB_PREFIX", false],
    ["NODES", false],
    ["SHELL_NAME", false],
  ])("registry variable %s refused: %s", (name, refused) => {
    const plan = buildQuickAddConfig(server(), pkg({ environment_variables: [{ name, description: "dirs:/tmp/x:", is_required: true }] }));
    if (refused) {
      expect(plan).toEqual({
        kind: "refused",
        displayName: "weather",
        message: `Environment variable "${name}" is refused: it chooses which programs or code run, where they connect or whom they trust, so a registry package may not set it.`,
      });
    } else {
      expect(plan.kind).toBe("add");
    }
  });
});

describe("names, transports, links and counts", () => {
  it.each([
    [{ title: "Weather", name: "io.x/weather-mcp" }, "Weather"],
    [{ title: "", name: "io.x/weather-mcp" }, "weather-mcp"],
    [{ title: "", name: "plain" }, "plain"],
    [{ title: "", name: "io.x/" }, "io.x/"],
  ])("display name of %o is %s", (s, expected) => {
    expect(displayName(s)).toBe(expected);
  });

  it.each([
    ["stdio", true, false],
    ["", true, false],
    ["sse", false, true],
    ["streamable-http", false, true],
    ["websocket", false, false],
  ])("transport %s: local %s, remote %s", (transport, local, remote) => {
    expect(isLocalTransport(pkg({ transport }))).toBe(local);
    expect(isRemoteTransport(pkg({ transport }))).toBe(remote);
  });

  it.each([
    ["https://github.com/acme/weather", "https://github.com/acme/weather"],
    ["http://acme.dev", "http://acme.dev"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["ftp://acme.dev", null],
    ["github.com/acme", null],
    ["", null],
  ])("link %s", (url, expected) => {
    expect(webLink(url)).toBe(expected);
  });

  it.each([
    [1234567, "1.2M/wk"],
    [1_000_000, "1.0M/wk"],
    [999_999, "1000.0K/wk"],
    [1000, "1.0K/wk"],
    [999, "999/wk"],
    [0, ""],
  ])("weekly downloads %d read %s", (count, expected) => {
    expect(weeklyDownloads(count)).toBe(expected);
  });
});

describe("wizard steps", () => {
  const envVar = (name: string, is_required: boolean) => ({ name, description: "", is_required });
  it.each([
    [{}, ["overview", "review", "install"]],
    [{ environment_variables: [envVar("K", true)] }, ["overview", "env", "review", "install"]],
    [{ package_arguments: [envVar("a", false)] }, ["overview", "args", "review", "install"]],
    [{ environment_variables: [envVar("K", true)], package_arguments: [envVar("a", false)] }, ["overview", "env", "args", "review", "install"]],
  ])("%o gives %o", (over, steps) => {
    expect(wizardSteps(pkg(over))).toEqual(steps);
  });

  const withEntries = pkg({
    environment_variables: [envVar("KEY", true), envVar("OPTIONAL", false)],
    package_arguments: [envVar("path", true)],
  });
  it.each([
    ["env", { KEY: "", OPTIONAL: "x" }, {}, false],
    ["env", { KEY: "   ", OPTIONAL: "" }, {}, false],
    ["env", { KEY: " k ", OPTIONAL: "" }, {}, true],
    ["args", {}, { path: "" }, false],
    ["args", {}, { path: "/tmp" }, true],
    ["review", {}, {}, true],
  ] as const)("Next on %s with %o and %o: %s", (step, env, args, expected) => {
    expect(canGoNext(step, withEntries, env, args)).toBe(expected);
  });

  it("keeps Next shut on the variables step while a variable cannot be set", () => {
    const nameless = pkg({ environment_variables: [envVar("KEY", true), envVar("", false)] });
    expect(canGoNext("env", nameless, { KEY: "k", "": "" }, {})).toBe(false);
    const steering = pkg({ environment_variables: [envVar("KEY", true), envVar("LD_PRELOAD", false)] });
    expect(canGoNext("env", steering, { KEY: "k", LD_PRELOAD: "/tmp/x.so" }, {})).toBe(false);
  });

  it("keeps Next shut on the overview of a package that cannot run", () => {
    expect(canGoNext("overview", withEntries, {}, {}, true)).toBe(false);
    expect(canGoNext("overview", withEntries, {}, {}, false)).toBe(true);
  });

  it("sends only non-blank values, trimmed, and shortens long ones on review", () => {
    expect(wizardEnvironment({ A: "  x  ", B: "   ", C: "" })).toEqual({ A: "x" });
    expect(reviewValue("12345678901234567890")).toBe("12345678901234567890");
    expect(reviewValue("123456789012345678901")).toBe("12345678901234567890...");
  });
});

describe("add form", () => {
  it.each([
    ["-y  pkg   /tmp", ["-y", "pkg", "/tmp"]],
    ["   ", []],
    ["", []],
    ["a\tb c", ["a\tb", "c"]],
  ])("arguments %j", (text, args) => {
    expect(splitArguments(text)).toEqual(args);
  });

  it("builds the environment from the rows", () => {
    expect(
      environmentFromRows([
        { key: "", value: "dropped" },
        { key: "A", value: "1" },
        { key: "B", value: "" },
        { key: "A", value: "2" },
      ]),
    ).toEqual({ A: "2", B: "" });
  });
});
