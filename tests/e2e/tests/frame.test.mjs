// The front-end frame in the real window: the sidebar's server status, global shortcuts, the theme across
// restarts, routes across reloads, the process statistics strip, and a picture of every page in both themes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { AppSession, freePort, repoRoot, useDisplay, waitFor } from '../lib/harness.mjs';
import { count, shownText, waitForShownText } from '../lib/view.mjs';

const fakeLlamaServer = path.join(repoRoot, 'build/fakes/llama-server');

const pages = [
  ['/', 'dashboard'],
  ['/chat', 'chat'],
  ['/models', 'models'],
  ['/mcp', 'mcp'],
  ['/server', 'server'],
  ['/console', 'console'],
  ['/analytics', 'analytics'],
  ['/profiles', 'profiles'],
  ['/multi-model', 'multi-model'],
  ['/gateway', 'gateway'],
  ['/rag', 'rag'],
  ['/prompt-creator', 'prompt-creator'],
  ['/settings', 'settings'],
];

// A data folder with the fake llama-server as the installed one, a model file and a free port.
async function homeWithServer(env, script) {
  const home = await env.home();
  const dir = path.join(home, '.kestrune');
  fs.mkdirSync(path.join(dir, 'models'), { recursive: true });
  fs.copyFileSync(fakeLlamaServer, path.join(dir, 'llama-server'));
  fs.chmodSync(path.join(dir, 'llama-server'), 0o755);
  fs.writeFileSync(path.join(dir, 'fake-llama.json'), JSON.stringify(script));
  fs.writeFileSync(path.join(dir, 'models', 'tiny.gguf'), 'GGUF');
  const port = await freePort();
  fs.writeFileSync(path.join(dir, 'server-config.json'), JSON.stringify({ port }, null, 2));
  return home;
}

async function pathname(app) {
  return new URL(await app.url()).pathname;
}

async function click(app, css) {
  const id = await app.find(css);
  await app.command('POST', `/element/${id}/click`, {});
}

// Key presses through the WebDriver actions of one keyboard.
async function keys(app, steps) {
  const actions = steps.flatMap(([kind, value]) => (kind === 'press' ? [{ type: 'keyDown', value }, { type: 'keyUp', value }] : [{ type: kind, value }]));
  await app.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await app.command('DELETE', '/actions');
}

const CONTROL = '\uE009';

describe('the front-end frame', () => {
  const env = useDisplay({ before, after });

  describe('with the fake llama-server installed', () => {
    let app;
    before(async () => {
      const home = await homeWithServer(env, { loading_ms: 8000 });
      app = await AppSession.start({ home, display: env.display });
    });
    after(async () => {
      if (app) {
        await app.invoke('server_stop', {});
        await app.stop();
      }
    });

    it('shows the server going from stopped over loading to connected in the sidebar', async () => {
      await waitForShownText(app, '[data-testid="server-status"]', (t) => t === 'Server Stopped');
      assert.equal(await app.execute('return document.querySelector(\'[data-testid="server-status"]\').dataset.tone'), 'danger');

      assert.deepEqual(await app.invoke('server_start', { modelName: 'tiny.gguf' }), { ok: true, value: null });
      await waitForShownText(app, '[data-testid="server-status"]', (t) => t === 'Loading Model...', { timeout: 15000 });
      await app.screenshot('frame-server-loading');
      await waitForShownText(app, '[data-testid="server-status"]', (t) => t === 'Server Running', { timeout: 20000 });
      assert.equal(await app.execute('return document.querySelector(\'[data-testid="server-status"]\').dataset.tone'), 'success');
      await app.screenshot('frame-server-connected');
    });

    it('shows the process statistics strip on the dashboard only', async () => {
      await app.navigate('kestrune://app/');
      const text = await app.waitForText('[data-testid="process-stats"]', (t) => /^CPU \d+\.\d%\s*MEM \d+\.\d (B|KB|MB|GB)$/.test(t));
      assert.match(text, /MEM \d+\.\d MB/);

      await click(app, 'nav a[href="/models"]');
      await waitFor(async () => (await pathname(app)) === '/models', { what: 'the models page' });
      await waitFor(async () => (await count(app, '[data-testid="process-stats"]')) === 0, { what: 'the strip to go' });

      await click(app, 'nav a[href="/"]');
      await app.find('[data-testid="process-stats"]');
    });
  });

  describe('on a fresh home', () => {
    let app;
    let home;
    before(async () => {
      home = await env.home();
      app = await AppSession.start({ home, display: env.display });
    });
    after(async () => {
      if (app) await app.stop();
    });

    it('starts dark, with the dark theme named in the sidebar', async () => {
      await app.waitForText('[data-testid="theme-name"]', (t) => t === 'Dark theme');
      assert.equal(await app.execute('return document.documentElement.dataset.theme'), 'dark');
    });

    it('moves to Models with Ctrl+3 even from a text field, where ? is typed', async () => {
      await app.execute(`
        const field = document.createElement('input');
        field.id = 'probe-field';
        document.querySelector('main').prepend(field);
        field.focus();`);
      await keys(app, [['press', '?']]);
      assert.equal(await app.execute('return document.getElementById("probe-field").value'), '?');
      assert.equal(await count(app, '[role="dialog"]'), 0);

      await keys(app, [['keyDown', CONTROL], ['press', '3'], ['keyUp', CONTROL]]);
      await waitFor(async () => (await pathname(app)) === '/models', { what: 'the models page' });
      await app.waitForText('main h1', (t) => t === 'Models');
      assert.match(await shownText(app, 'nav a[aria-current="page"]'), /^Models/);

      await app.execute('document.getElementById("probe-field").remove()');
      await keys(app, [['press', '?']]);
      await waitForShownText(app, '[role="dialog"]', (t) => t.includes('Keyboard Shortcuts'));
      await app.screenshot('frame-shortcuts-help');
      await keys(app, [['press', '\uE00C']]);
      await waitFor(async () => (await count(app, '[role="dialog"]')) === 0, { what: 'the help to close' });
    });

    it('stays on the chat page across a reload', async () => {
      await click(app, 'nav a[href="/chat"]');
      await waitFor(async () => (await pathname(app)) === '/chat', { what: 'the chat page' });
      await app.refresh();
      assert.equal(await pathname(app), '/chat');
      await app.waitForText('main h1', (t) => t === 'Kestrune Chat');
      assert.match(await shownText(app, 'nav a[aria-current="page"]'), /^Chat/);
    });

    it('pictures every page in the dark and the light theme', async () => {
      for (const theme of ['dark', 'light']) {
        await app.execute(`localStorage.setItem('kestrune-theme', '${theme}')`);
        for (const [route, name] of pages) {
          await app.navigate(`kestrune://app${route}`);
          await app.waitForText('[data-testid="theme-name"]', (t) => t.toLowerCase() === `${theme} theme`);
          if (route === '/') await app.find('[data-testid="process-stats"]');
          else await app.waitForText('main h1', (t) => t.length > 0);
          await app.screenshot(`page-${name}-${theme}`);
        }
      }
    });

    it('keeps the theme choice across a restart', async () => {
      await app.execute(`localStorage.setItem('kestrune-theme', 'light')`);
      await app.closeWindow();
      await app.stop();
      app = await AppSession.start({ home, display: env.display });
      await app.waitForText('[data-testid="theme-name"]', (t) => t === 'Light theme');
      assert.equal(await app.execute('return document.documentElement.dataset.theme'), 'light');
      assert.equal(await app.execute('return localStorage.getItem("kestrune-theme")'), 'light');
    });
  });
});
