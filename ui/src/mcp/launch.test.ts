import { describe, expect, it } from "vitest";
import { environmentFromRows, splitArguments } from "./AddServerForm";
import { buildQuickAddConfig, buildWizardCommand, displayName, identifierProblem, isLocalTransport, isRemoteTransport, webLink } from "./launch";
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
    ["npm with another runtime gets the bare identifier", { runtime_hint: "node", version: "2.1.0" }, {}, "node", ["@acme/weather"]],
    ["pypi without a hint runs through uvx", { registry_type: "pypi", identifier: "mcp-weather" }, {}, "uvx", ["mcp-weather"]],
    ["pypi pinned to its version", { registry_type: "pypi", identifier: "mcp-weather", version: "0.3" }, {}, "uvx", ["mcp-weather==0.3"]],
    ["pypi with a python hint", { registry_type: "pypi", identifier: "mcp-weather", version: "0.3", runtime_hint: "python" }, {}, "python", ["mcp-weather"]],
    ["another registry runs through npx without -y", { registry_type: "oci", identifier: "acme/weather", version: "1" }, {}, "npx", ["acme/weather"]],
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

  const refused: [string, Partial<McpRegistryPackage>][] = [
    ["an option", { identifier: "--registry=http://evil" }],
    ["a single dash", { identifier: "-y" }],
    ["a space", { identifier: "pkg --eval x" }],
    ["a tab", { identifier: "pkg\tx" }],
    ["a line feed", { identifier: "pkg\nx" }],
    ["a control character", { identifier: "pkg\u0007" }],
    ["a version with a space", { identifier: "pkg", version: "1.0 --x" }],
    ["no identifier", { identifier: "" }],
  ];
  it.each(refused)("refuses an identifier with %s", (_what, over) => {
    const plan = buildQuickAddConfig(server(), pkg(over));
    expect(plan.kind).toBe("refused");
    expect(identifierProblem(pkg(over))).toBeTruthy();
  });

  it("accepts ordinary names", () => {
    for (const identifier of ["@scope/name", "mcp-server_x.y", "a-b"]) expect(identifierProblem(pkg({ identifier }))).toBeNull();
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
