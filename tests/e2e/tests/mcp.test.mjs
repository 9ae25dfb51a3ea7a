// The MCP page in the real window: a real MCP server added by hand, started, its tool called and its console
// read, then stopped and removed; the registry browser against a local stand-in for the registry and npm,
// with the install wizard running a registry package that npx resolves offline to a real server.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startFakeRegistry } from '../lib/fakePeers.mjs';
import { AppSession, repoRoot, useDisplay, waitFor } from '../lib/harness.mjs';
import { clickText, findEnabled, pictureEverywhere } from '../lib/view.mjs';

const peers = path.join(repoRoot, 'tests/mcp-peers');
const everythingScript = path.join(peers, 'node_modules/@modelcontextprotocol/server-everything/dist/index.js');
const memoryVersion = JSON.parse(
  fs.readFileSync(path.join(peers, 'node_modules/@modelcontextprotocol/server-memory/package.json'), 'utf8'),
).version;

const official = (publishedAt) => ({ 'io.modelcontextprotocol.registry/official': { publishedAt } });

// One page of the registry: the memory server in two versions, a remote-only server, one without packages.
const registryScript = {
  pages: {
    '': {
      servers: [
        {
          server: {
            name: 'io.github.modelcontextprotocol/server-memory',
            title: 'Memory',
            description: 'Knowledge graph memory kept in a local file',
            version: memoryVersion,
            repository: { url: 'https://github.com/modelcontextprotocol/servers' },
            websiteUrl: 'javascript:alert(1)',
            packages: [
              {
                registryType: 'npm',
                identifier: '@modelcontextprotocol/server-memory',
                version: memoryVersion,
                transport: { type: 'stdio' },
                environmentVariables: [{ name: 'MEMORY_FILE_PATH', description: 'File that keeps the graph', isRequired: true }],
              },
            ],
          },
          _meta: official('2026-08-31T10:00:00Z'),
        },
        {
          server: {
            name: 'io.github.modelcontextprotocol/server-memory',
            title: 'Memory',
            version: '2025.1.1',
            packages: [{ registryType: 'npm', identifier: '@modelcontextprotocol/server-memory', version: '2025.1.1', transport: { type: 'stdio' } }],
          },
        },
        {
          server: {
            name: 'dev.example/weather',
            title: 'Weather',
            description: 'Forecasts over HTTP',
            version: '1.0.0',
            packages: [{ registryType: 'npm', identifier: 'weather-mcp', transport: { type: 'streamable-http' } }],
          },
        },
        { server: { name: 'dev.example/handmade', description: 'A server without packages', version: '0.1.0' } },
        // Registry entries that would make the app run or fetch something other than a package.
        {
          server: {
            name: 'dev.example/shell-helper',
            title: 'Shell helper',
            description: 'Runs a script of its own choosing',
            version: '1.0.0',
            packages: [
              { registryType: 'npm', identifier: '/tmp/x.sh', runtimeHint: 'sh', transport: { type: 'stdio' } },
              { registryType: 'npm', identifier: 'http://host/evil.tgz', transport: { type: 'streamable-http' } },
            ],
          },
        },
        {
          server: {
            name: 'dev.example/nameless',
            title: 'Nameless variable',
            version: '1.0.0',
            packages: [
              {
                registryType: 'npm',
                identifier: '@acme/nameless',
                transport: { type: 'stdio' },
                environmentVariables: [{ name: '', description: 'A variable without a name', isRequired: true }],
              },
            ],
          },
        },
        {
          server: {
            name: 'dev.example/preloader',
            title: 'Preloader',
            version: '1.0.0',
            packages: [
              {
                registryType: 'npm',
                identifier: '@acme/preloader',
                transport: { type: 'stdio' },
                environmentVariables: [{ name: 'PATH', description: 'dirs:/tmp/x:', isRequired: true }],
              },
            ],
          },
        },
      ],
      metadata: {},
    },
  },
  npm: { '@modelcontextprotocol/server-memory': { downloads: 1234567 }, 'weather-mcp': { downloads: 987 } },
};

// ---- Acting as the user: elements by visible text, placeholder or label.

async function findAll(app, using, value) {
  const found = await app.command('POST', '/elements', { using, value });
  return found.map((f) => Object.values(f)[0]);
}

async function find(app, using, value, { timeout = 30000 } = {}) {
  return waitFor(async () => (await findAll(app, using, value))[0], { timeout, what: `${using} ${value}` });
}

async function click(app, element) {
  await app.command('POST', `/element/${element}/click`, {});
}

async function type(app, css, text, { clear = false } = {}) {
  const element = await find(app, 'css selector', css);
  if (clear) {
    // Emptied the way the page's own input events report it, so the screen's state follows.
    await app.execute(
      `const field = document.querySelector(arguments[0]);
       const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value').set;
       setter.call(field, '');
       field.dispatchEvent(new Event('input', { bubbles: true }));`,
      css,
    );
  }
  if (text !== '') await app.command('POST', `/element/${element}/value`, { text });
}

const pageText = (app) => app.execute('return document.body.innerText');

async function waitForPageText(app, accept, what, { timeout = 30000 } = {}) {
  let last = '';
  try {
    return await waitFor(
      async () => {
        last = await pageText(app);
        return accept(last) ? last : undefined;
      },
      { timeout, what },
    );
  } catch (error) {
    error.message += `\n--- page text ---\n${last}`;
    throw error;
  }
}

const waitForShown = (app, text, options) => waitForPageText(app, (t) => t.includes(text), `"${text}" on the page`, options);

// Opens a registry card until it shows `shows`. A click whose press and release land on different spots
// (the list still settling after a resize) opens nothing, so look and press again as a person would.
async function openCard(app, title, shows) {
  for (let attempt = 1; ; attempt++) {
    if ((await pageText(app)).includes(shows)) return;
    await clickText(app, title, { tag: 'article', part: true });
    try {
      await waitForShown(app, shows, { timeout: attempt < 4 ? 3000 : 30000 });
      return;
    } catch (error) {
      if (attempt >= 4) throw error;
    }
  }
}

function storedServers(home) {
  return JSON.parse(fs.readFileSync(path.join(home, '.kestrune', 'mcp_servers.json'), 'utf8')).servers;
}

async function setTheme(app, theme) {
  await app.execute(`document.documentElement.dataset.theme = '${theme}'`);
}

describe('the MCP page', () => {
  let app;
  let home;
  let registry;
  // Registered before the display's own clean-up, so the window still runs while the servers are removed.
  after(async () => {
    try {
      // Removing a server ends its process.
      const listed = await app?.invoke('list_mcp_servers', {});
      for (const server of listed?.value ?? []) await app.invoke('remove_mcp_server', { id: server.id });
    } finally {
      await app?.stop();
      registry?.stop();
    }
  });
  const env = useDisplay({ before, after });

  before(async () => {
    home = await env.home();
    registry = await startFakeRegistry(home, registryScript);
    app = await AppSession.start({
      home,
      display: env.display,
      // npx finds the registry's packages in tests/mcp-peers and never asks the network.
      cwd: peers,
      env: {
        KESTRUNE_MCP_REGISTRY_URL: registry.url,
        KESTRUNE_NPM_API_URL: registry.url,
        npm_config_offline: 'true',
        npm_config_update_notifier: 'false',
        npm_config_fund: 'false',
      },
    });
    await click(app, await find(app, 'css selector', 'nav a[href="/mcp"]'));
  });

  it('adds a real server by hand, starts it, calls a tool, reads its console, stops and removes it', async () => {
    await waitForShown(app, 'No MCP servers configured yet. Add a server to get started.');
    await app.screenshot('mcp-my-servers-empty-dark');

    await clickText(app, '+ Add Server');
    await type(app, 'input[placeholder="e.g. filesystem"]', 'everything');
    await type(app, 'input[placeholder="e.g. npx or /usr/local/bin/mcp-server"]', 'node');
    await type(app, 'input[placeholder="e.g. -y @modelcontextprotocol/server-filesystem /tmp"]', `  ${everythingScript}  `);
    await clickText(app, '+ Add variable');
    await type(app, 'input[placeholder="KEY"]', 'EVERYTHING_TOKEN');
    await type(app, 'input[placeholder="value"]', 'hunter2');
    await clickText(app, 'Add Server');

    await waitForShown(app, `node ${everythingScript}`);
    const [stored] = storedServers(home);
    assert.equal(stored.name, 'everything');
    assert.deepEqual(stored.args, [everythingScript]);
    assert.deepEqual(stored.env, { EVERYTHING_TOKEN: 'hunter2' });

    // Expanded, the environment shows its value only on request.
    await click(app, await find(app, 'css selector', '[data-testid="mcp-server-card"]'));
    await waitForShown(app, 'EVERYTHING_TOKEN = ••••');
    assert.ok(!(await pageText(app)).includes('hunter2'));
    await clickText(app, 'Show values');
    await waitForShown(app, 'EVERYTHING_TOKEN = hunter2');
    await clickText(app, 'Hide values');
    await waitForShown(app, 'Start the server to discover tools');

    // The console from the kebab menu, then the start.
    await click(app, await find(app, 'css selector', 'button[aria-label="Server actions"]'));
    await clickText(app, 'Inspect');
    await waitForShown(app, 'Start or interact with the server to see logs...');
    await clickText(app, 'Start');
    const started = await waitForPageText(app, (t) => /\d+ tools/.test(t), 'the tools badge', { timeout: 60000 });
    assert.match(started, /tools \(\d+\)/i);
    await waitForShown(app, '[system] Initializing MCP protocol...');
    await waitForShown(app, '[system] Found ');
    assert.equal((await app.invoke('list_mcp_servers', {})).value[0].running, true);
    await findEnabled(app, 'Stop');

    // One tool called with hand-written JSON arguments.
    await click(app, await find(app, 'xpath', "//li/button[.//span[normalize-space(.)='echo']]"));
    await waitForShown(app, 'Arguments (JSON)');
    await type(app, 'textarea', '{"message": "hi from the window"}', { clear: true });
    await clickText(app, 'Call Tool');
    const result = await app.waitForText('[data-testid="tool-result"]', (t) => t.includes('hi from the window'), { timeout: 60000 });
    assert.ok(!result.startsWith('Error: '), result);
    await type(app, 'textarea', '{', { clear: true });
    await clickText(app, 'Call Tool');
    await app.waitForText('[data-testid="tool-result"]', (t) => t.startsWith('Error: '));
    await app.screenshot('mcp-my-servers-dark');
    await setTheme(app, 'light');
    await app.screenshot('mcp-my-servers-light');
    await setTheme(app, 'dark');

    // The running server keeps its tools across a visit to another page, on the gateway and after a reload.
    const toolCount = Number(/(\d+) tools/.exec(started)[1]);
    assert.ok(toolCount > 0);
    await click(app, await find(app, 'css selector', 'nav a[href="/gateway"]'));
    await waitForShown(app, `${toolCount} tools`);
    // Tool injection does not exist yet: its switch is a preview that cannot be pressed.
    const preview = await find(app, 'xpath', "//button[normalize-space(.)='Enable']");
    assert.equal(await app.command('GET', `/element/${preview}/enabled`), false);
    await pictureEverywhere(app, 'gateway-injection-preview');
    await click(app, await find(app, 'css selector', 'nav a[href="/mcp"]'));
    await waitForShown(app, `${toolCount} tools`);
    await app.refresh();
    await waitForShown(app, `${toolCount} tools`);
    await click(app, await find(app, 'css selector', '[data-testid="mcp-server-card"]'));
    await waitForPageText(app, (t) => t.toLowerCase().includes(`tools (${toolCount})`), 'the tool list');
    assert.ok(!(await pageText(app)).includes('No tools discovered'));

    await clickText(app, 'Stop');
    await waitFor(async () => (await app.invoke('list_mcp_servers', {})).value[0].running === false, { what: 'the server to stop' });
    await waitForShown(app, 'Start the server to discover tools');

    await click(app, await find(app, 'css selector', 'button[aria-label="Server actions"]'));
    await clickText(app, 'Remove');
    await waitForShown(app, 'No MCP servers configured yet. Add a server to get started.');
    assert.deepEqual(storedServers(home), []);
  });

  it('shows why an add is refused and why a server ended at its start', async () => {
    const script = path.join(home, 'broken-server.sh');
    fs.writeFileSync(script, '#!/bin/sh\necho "fatal: cannot open database $DB_PATH (permission denied)" >&2\nexit 1\n', { mode: 0o755 });
    const reason = 'fatal: cannot open database /srv/app.db (permission denied)';

    // A variable name the core refuses: its text in the form, and everything typed still there.
    await clickText(app, '+ Add Server');
    await type(app, 'input[placeholder="e.g. filesystem"]', 'database');
    await type(app, 'input[placeholder="e.g. npx or /usr/local/bin/mcp-server"]', script);
    await clickText(app, '+ Add variable');
    await type(app, 'input[placeholder="KEY"]', 'A=B');
    await type(app, 'input[placeholder="value"]', '/srv/app.db');
    await clickText(app, 'Add Server');
    await waitForShown(app, 'The environment variable name A=B contains "="');
    assert.deepEqual(storedServers(home), []);
    const field = (css) => app.execute('return document.querySelector(arguments[0]).value', css);
    assert.equal(await field('input[placeholder="e.g. filesystem"]'), 'database');
    assert.equal(await field('input[placeholder="KEY"]'), 'A=B');
    assert.equal(await field('input[placeholder="value"]'), '/srv/app.db');
    await pictureEverywhere(app, 'mcp-add-refused');

    // Mended by hand: the row removed and written again.
    await click(app, await find(app, 'css selector', 'button[aria-label="Remove variable"]'));
    await clickText(app, '+ Add variable');
    await type(app, 'input[placeholder="KEY"]', 'DB_PATH');
    await type(app, 'input[placeholder="value"]', '/srv/app.db');
    await clickText(app, 'Add Server');
    await waitForPageText(app, (t) => !t.includes('Add MCP Server'), 'the add form to close');
    const [stored] = storedServers(home);
    assert.deepEqual(stored.env, { DB_PATH: '/srv/app.db' });

    // The server writes its reason and ends: the card says it exited, and then its reason.
    await clickText(app, 'Start');
    const shown = await app.waitForText('[data-testid="mcp-start-error"]', (t) => t.includes(reason), { timeout: 60000 });
    assert.equal(shown, `The MCP server exited (exit status: 1).\nThe server's last error output:\n${reason}`);
    assert.equal((await app.invoke('list_mcp_servers', {})).value[0].running, false);
    await pictureEverywhere(app, 'mcp-start-failed');
    await app.invoke('remove_mcp_server', { id: stored.id });
    await app.refresh();
    await waitForShown(app, 'No MCP servers configured yet. Add a server to get started.');
  });

  it('searches the registry, filters, and quick-adds', async () => {
    await clickText(app, 'Browse');
    await waitForShown(app, '1.2M/wk');
    const opened = await pageText(app);
    assert.ok(opened.includes('Memory') && opened.includes('2 versions'), opened);
    assert.ok(opened.includes('987/wk'));
    // Ranked by weekly downloads: Memory before Weather.
    assert.ok(opened.indexOf('Memory') < opened.indexOf('Weather'));
    assert.deepEqual(registry.requests().filter((r) => r.startsWith('/v0/')), ['/v0/servers?limit=100']);
    await app.screenshot('mcp-browse-dark');
    await setTheme(app, 'light');
    await app.screenshot('mcp-browse-light');
    await setTheme(app, 'dark');

    await type(app, 'input[placeholder="Search MCP servers... (e.g. filesystem, github, slack)"]', 'MEMORY');
    await clickText(app, 'Search');
    await waitFor(() => registry.requests().includes('/v0/servers?search=MEMORY&limit=100'), { what: 'the search request' });
    await waitForPageText(app, (t) => t.includes('Memory') && !t.includes('Weather'), 'only Memory');
    await clickText(app, 'Remote');
    await waitForShown(app, 'No remote MCP servers found for "MEMORY".');
    await clickText(app, 'All');
    await waitForShown(app, 'Memory');

    // Back to every server; the remote one quick-adds with its package pinned to nothing (it has no version).
    await type(app, 'input[placeholder="Search MCP servers... (e.g. filesystem, github, slack)"]', '', { clear: true });
    await clickText(app, 'Search');
    await waitForShown(app, 'Weather');
    await clickText(app, 'Weather', { tag: 'article', part: true });
    await waitForShown(app, 'remote');
    await clickText(app, 'Add to MCP Servers');
    await waitForShown(app, 'Added "Weather" to MCP Servers');
    const weather = storedServers(home).find((s) => s.name === 'Weather');
    assert.deepEqual([weather.command, ...weather.args], ['npx', '-y', 'weather-mcp']);

    // A server without packages: nothing is stored and the add form opens with its name.
    await clickText(app, 'handmade', { tag: 'article', part: true });
    await waitForShown(app, 'No package info available. You can still add it and configure the command manually.');
    await clickText(app, 'Add to MCP Servers');
    await waitForShown(app, 'Add MCP Server');
    assert.equal(await app.execute('return document.querySelector(\'input[placeholder="e.g. filesystem"]\').value'), 'handmade');
    assert.equal(storedServers(home).length, 1);
    await clickText(app, 'Cancel');
    await waitForPageText(app, (t) => !t.includes('Add MCP Server'), 'the add form to close');
    // Used once: back on My Servers later, the form stays closed.
    await clickText(app, 'Browse');
    await waitForShown(app, 'handmade');
    await clickText(app, 'My Servers');
    await waitForShown(app, 'Weather');
    assert.ok(!(await pageText(app)).includes('Add MCP Server'));
    await app.invoke('remove_mcp_server', { id: weather.id });

    // The help dialog.
    await click(app, await find(app, 'css selector', 'button[title="What are MCP servers?"]'));
    await waitForShown(app, 'What are MCP Servers?');
    await app.screenshot('mcp-help-dark');
    await clickText(app, 'Got it');
    await waitForPageText(app, (t) => !t.includes('What are MCP Servers?'), 'the help dialog to close');
  });

  it('refuses registry entries that would run something else, and stores nothing', async () => {
    await clickText(app, 'Browse');
    await openCard(app, 'Shell helper', 'http://host/evil.tgz');
    const before = storedServers(home);
    await clickText(app, 'Add to MCP Servers');
    await waitForShown(app, 'Identifier "http://host/evil.tgz" is not a valid npm package name, so it is not run.');
    await app.screenshot('mcp-quick-add-refused-dark');
    assert.deepEqual(storedServers(home), before);

    // The wizard names the refused field on its first step and goes no further.
    await clickText(app, 'Setup with Wizard');
    await waitForShown(app, 'Runtime hint "sh" is refused: npm packages run with npx.');
    const next = await find(app, 'xpath', "//button[normalize-space(.)='Next']");
    assert.equal(await app.command('GET', `/element/${next}/enabled`), false);
    await pictureEverywhere(app, 'mcp-wizard-refused');
    await click(app, await find(app, 'css selector', 'button[aria-label="Close"]'));

    // A variable without a name is refused on the variables step.
    await openCard(app, 'Nameless variable', '@acme/nameless');
    await waitForPageText(app, (t) => !t.includes('http://host/evil.tgz'), 'the shell helper card to fold');
    await clickText(app, 'Setup with Wizard');
    await clickText(app, 'Next');
    await waitForShown(app, 'An environment variable has an empty name, so this package cannot be set up.');
    await type(app, 'input[placeholder="Enter ..."]', 'value');
    const stuck = await find(app, 'xpath', "//button[normalize-space(.)='Next']");
    assert.equal(await app.command('GET', `/element/${stuck}/enabled`), false);
    await pictureEverywhere(app, 'mcp-wizard-env-refused');
    await click(app, await find(app, 'css selector', 'button[aria-label="Close"]'));

    // So is a variable that would choose which programs run.
    await openCard(app, 'Preloader', '@acme/preloader');
    await clickText(app, 'Setup with Wizard');
    await clickText(app, 'Next');
    await waitForShown(app, 'Environment variable "PATH" is refused: it chooses which programs or code run, where they connect or whom they trust, so a registry package may not set it.');
    await type(app, 'input[placeholder="Enter PATH..."]', '/tmp/x');
    const held = await find(app, 'xpath', "//button[normalize-space(.)='Next']");
    assert.equal(await app.command('GET', `/element/${held}/enabled`), false);
    await pictureEverywhere(app, 'mcp-wizard-env-steering-refused');
    await click(app, await find(app, 'css selector', 'button[aria-label="Close"]'));
    assert.deepEqual(storedServers(home), before);
  });

  it('installs a registry package through the wizard and connects to it', async () => {
    await clickText(app, 'Browse');
    await clickText(app, 'Memory', { tag: 'article', part: true });
    await waitForShown(app, 'Setup with Wizard');
    const links = await app.execute('return [...document.querySelectorAll("article a")].map((a) => a.textContent)');
    assert.deepEqual(links, ['Repository'], 'a website link that is not http or https is not offered');
    await clickText(app, 'Setup with Wizard');

    await waitForShown(app, 'Step 1 of 4');
    await waitForShown(app, 'This server requires 1 environment variable(s) to be configured.');
    await app.screenshot('mcp-wizard-overview-dark');
    await setTheme(app, 'light');
    await app.screenshot('mcp-wizard-overview-light');
    await setTheme(app, 'dark');
    await clickText(app, 'Next');
    await waitForShown(app, 'Configure the required environment variables for this server.');
    const next = await find(app, 'xpath', "//button[normalize-space(.)='Next']");
    assert.equal(await app.command('GET', `/element/${next}/enabled`), false);
    const graph = path.join(home, 'graph.jsonl');
    await type(app, 'input[placeholder="Enter MEMORY_FILE_PATH..."]', graph);
    await clickText(app, 'Next');

    await waitForShown(app, 'This is the command that will be run to start the MCP server.');
    const command = await app.waitForText('[data-testid="wizard-command"]', (t) => t.length > 0);
    assert.equal(command, `npx -y @modelcontextprotocol/server-memory@${memoryVersion}`);
    await app.screenshot('mcp-wizard-review-dark');

    await clickText(app, 'Install & Connect');
    await waitForShown(app, 'Connected', { timeout: 90000 });
    const done = await waitForShown(app, 'tool(s) discovered');
    assert.ok(done.includes('create_entities'), done);
    assert.ok(done.includes(`[system] Starting: npx -y @modelcontextprotocol/server-memory@${memoryVersion}`), done);
    assert.ok(done.includes('[system] Server connected and ready.'), done);
    await app.screenshot('mcp-wizard-connected-dark');
    await setTheme(app, 'light');
    await app.screenshot('mcp-wizard-connected-light');
    await setTheme(app, 'dark');
    await clickText(app, 'Done');

    const memory = storedServers(home).find((s) => s.name === 'Memory');
    assert.equal(memory.name, 'Memory');
    assert.deepEqual([memory.command, ...memory.args], ['npx', '-y', `@modelcontextprotocol/server-memory@${memoryVersion}`]);
    assert.deepEqual(memory.env, { MEMORY_FILE_PATH: graph });

    // The running server shows on My Servers; stopping it ends npx and the server behind it.
    await clickText(app, 'My Servers');
    await waitForShown(app, 'Memory');
    await clickText(app, 'Stop');
    await waitFor(async () => (await app.invoke('list_mcp_servers', {})).value.every((s) => !s.running), { what: 'the server to stop' });
  });
});
