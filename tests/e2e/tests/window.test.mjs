// The real window: the dashboard of a fresh home, the command bridge, its errors, routes and the navigation guard.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { AppSession, sleep, useDisplay, waitFor } from '../lib/harness.mjs';
import { waitForShownText } from '../lib/view.mjs';

const defaults = {
  port: 1244,
  n_gpu_layers: 99,
  ctx_size: 32768,
  flash_attention: true,
  n_parallel: null,
  cache_type_k: 'q8_0',
  cache_type_v: 'q8_0',
};

describe('the kestrune window', () => {
  const env = useDisplay({ before, after });
  let app;
  let home;

  before(async () => {
    home = await env.home();
    app = await AppSession.start({ home, display: env.display });
  });
  after(async () => {
    if (app) await app.stop();
  });

  it('shows the dashboard of a fresh home', async () => {
    await app.waitForText('main h1', (t) => t === 'Dashboard');
    await waitForShownText(app, '[data-testid="stat-card"][data-label="Models"] [data-testid="stat-value"]', (t) => t === '0');
    assert.equal(await app.command('GET', '/title'), 'Kestrune');
    assert.ok(fs.statSync(path.join(home, '.kestrune/models')).isDirectory());
    await app.screenshot('start-page');
  });

  it('answers a command through the page bridge', async () => {
    assert.deepEqual(await app.invoke('server_get_config', {}), { ok: true, value: defaults });

    const changed = { ...defaults, port: 4321, n_parallel: 2 };
    assert.deepEqual(await app.invoke('server_set_config', { config: changed }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('server_get_config', {}), { ok: true, value: changed });
    const saved = JSON.parse(fs.readFileSync(path.join(home, '.kestrune/server-config.json'), 'utf8'));
    assert.equal(saved.port, 4321);
    assert.deepEqual(await app.invoke('server_get_endpoint', {}), { ok: true, value: 'http://localhost:4321' });
  });

  it('rejects with the exact error text, as a plain string', async () => {
    const cases = [
      ['no_such_command', {}, 'Command no_such_command not found'],
      ['Server_Get_Config', {}, 'Command Server_Get_Config not found'],
      [
        'server_set_config',
        {},
        'invalid args `config` for command `server_set_config`: command server_set_config missing required key config',
      ],
      [
        'server_set_config',
        { config: { port: 70000 } },
        'invalid args `config` for command `server_set_config`: invalid value: integer `70000`, expected u16',
      ],
      [
        'server_set_config',
        { config: null },
        'invalid args `config` for command `server_set_config`: invalid type: null, expected struct ServerConfig',
      ],
    ];
    for (const [name, args, error] of cases) {
      assert.deepEqual(await app.invoke(name, args), { ok: false, error, type: 'string' }, name);
    }
  });

  it('serves the front end for its routes, also after a reload, and keeps the view on the app', async () => {
    await app.navigate('kestrune://app/chat');
    assert.equal(await app.url(), 'kestrune://app/chat');
    await app.refresh();
    assert.equal(await app.url(), 'kestrune://app/chat');
    assert.equal((await app.invoke('server_get_config', {})).ok, true);

    // A script trying to take the view elsewhere gets nowhere; the page and its bridge stay. The other
    // page is served locally, so a broken guard shows up here without touching the internet.
    const outside = http.createServer((_, res) => res.end('<html><body>outside</body></html>'));
    outside.listen(0, '127.0.0.1');
    await once(outside, 'listening');
    try {
      const elsewhere = `http://127.0.0.1:${outside.address().port}/`;
      await app.execute('window.location.href = arguments[0]; return null;', elsewhere);
      await app.execute('window.open(arguments[0], "_blank"); return null;', elsewhere);
      await sleep(1000);
      assert.equal(await app.url(), 'kestrune://app/chat');
      assert.equal((await app.invoke('server_get_config', {})).ok, true);
      assert.equal((await app.command('GET', '/window/handles')).length, 1);
    } finally {
      outside.close();
      outside.closeAllConnections();
    }
  });

  it('answers asynchronous commands, with the events they emit delivered before the answer', async () => {
    // The installer reports its first step, then fails on the release lookup (the harness points GitHub at a
    // closed local port); both cross from a worker thread to the page.
    const seen = await app.executeAsync(`
      const done = arguments[0];
      const log = [];
      (async () => {
        const unlisten = await window.__kestrune.listen('install-progress', (e) => log.push(e));
        await window.__kestrune.invoke('server_install', {}).then(
          () => log.push('resolved'), (error) => log.push({ rejected: error }));
        unlisten();
        await window.__kestrune.invoke('server_install', {}).catch(() => {});
        const health = await Promise.all([
          window.__kestrune.invoke('server_health', {}), window.__kestrune.invoke('server_health', {})]);
        done({ log, health });
      })().catch((error) => done({ error: String(error) }));`);
    assert.equal(seen.error, undefined);
    assert.equal(seen.log.length, 2, JSON.stringify(seen.log));
    assert.equal(seen.log[0].event, 'install-progress');
    assert.equal(seen.log[0].payload.percent, 5);
    assert.match(seen.log[1].rejected, /^Failed to fetch latest release info: /);
    assert.deepEqual(seen.health.map((h) => h.connected), [false, false]);
  });

  it('delivers core events to listeners and stops after unlisten', async () => {
    // No command of this build emits events on demand; the channel itself is exercised through the
    // page-side delivery function the shell calls for every event.
    const seen = await app.executeAsync(`
      const done = arguments[0];
      const got = [];
      window.__kestrune.listen('server-log', (e) => got.push(e)).then((unlisten) => {
        window.__kestrune_deliver('server-log', 'line 1');
        window.__kestrune_deliver('other-event', 'ignored');
        unlisten();
        window.__kestrune_deliver('server-log', 'line 2');
        done(got);
      });`);
    assert.deepEqual(seen, [{ event: 'server-log', payload: 'line 1' }]);
  });
});
