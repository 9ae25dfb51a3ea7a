// The dashboard, analytics, API gateway and settings pages in the real window with the fake llama-server
// running: connection, the loaded model and its figures, the downloaded models, and pictures of the four
// pages in both themes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { clickText, count, shownText, waitForShownText as waitForShown } from '../lib/view.mjs';
import { AppSession, freePort, repoRoot, useDisplay, waitFor } from '../lib/harness.mjs';

const fakeLlamaServer = path.join(repoRoot, 'build/fakes/llama-server');

const statValue = (label) => `[data-testid="stat-card"][data-label="${label}"] [data-testid="stat-value"]`;
const statSub = (label) => `[data-testid="stat-card"][data-label="${label}"] [data-testid="stat-sub"]`;

describe('the dashboard with a running server', () => {
  const env = useDisplay({ before, after });
  let app;
  let home;

  before(async () => {
    home = await env.home();
    const dir = path.join(home, '.kestrune');
    fs.mkdirSync(path.join(dir, 'models'), { recursive: true });
    fs.copyFileSync(fakeLlamaServer, path.join(dir, 'llama-server'));
    fs.chmodSync(path.join(dir, 'llama-server'), 0o755);
    fs.writeFileSync(path.join(dir, 'models', 'tiny.gguf'), Buffer.alloc(2048, 1));
    fs.writeFileSync(path.join(dir, 'models', 'spare.gguf'), Buffer.alloc(1024, 1));
    fs.writeFileSync(path.join(dir, 'server-config.json'), JSON.stringify({ port: await freePort() }, null, 2));
    app = await AppSession.start({ home, display: env.display });
  });
  after(async () => {
    if (app) {
      await app.invoke('server_stop', {}).catch(() => {});
      await app.stop();
    }
  });

  it('shows the server connected, its model and figures, and the downloaded models', async () => {
    await waitForShown(app, '[data-testid="connection-card"]', (t) => t.includes('Server Stopped'));
    assert.equal(await shownText(app, statValue('LLM Memory')), '—');
    assert.equal(await shownText(app, statSub('Total Tokens')), 'Server not connected');

    assert.deepEqual(await app.invoke('server_start', { modelName: 'tiny.gguf' }), { ok: true, value: null });
    await waitForShown(app, '[data-testid="connection-card"]', (t) => t.includes('Server Running') && t.includes('tiny'), { timeout: 30000 });
    await waitForShown(app, '[data-testid="loaded-model"]', (t) => t.includes('tiny') && t.includes('Active'));
    // The fake's counters: 120 prompt and 48 generated tokens in 1.5 s.
    await waitForShown(app, statValue('Total Tokens'), (t) => t === '168');
    assert.equal(await shownText(app, statSub('Total Tokens')), '120 prompt · 48 generated');
    assert.equal(await shownText(app, statValue('Avg Gen Speed')), '32.0');
    await waitForShown(app, statValue('LLM Memory'), (t) => /^\d+\.\d (KB|MB|GB)$/.test(t), { timeout: 15000 });
    await waitForShown(app, statSub('Models'), (t) => t === '3.0 KB on disk · 1 loaded');
    assert.equal(await shownText(app, statValue('Models')), '2');
    const rows = await app.execute(`return [...document.querySelectorAll('main [role="row"]')].slice(1).map((r) => r.querySelector('[role="cell"]').innerText)`);
    assert.deepEqual([...rows].sort(), ['spare', 'tiny']);

    // The menu of a row opens at the pointer and inspects the model.
    await app.execute(`
      const cell = [...document.querySelectorAll('main [role="cell"]:first-child')].find((c) => c.innerText === 'spare');
      const box = cell.getBoundingClientRect();
      cell.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 10, clientY: box.top + 5 }));`);
    await clickText(app, 'Inspect');
    await waitForShown(app, '[role="dialog"]', (t) => t.includes('spare') && t.includes('Last Modified'));
    await app.screenshot('dashboard-inspect');
    await clickText(app, '×');
    await waitFor(async () => (await count(app, '[role="dialog"]')) === 0, { what: 'the inspector to close' });

    // Resting the pointer on a card with a history turns it to its sparkline.
    const ram = await app.find('[data-testid="stat-card"][data-label="System RAM"]');
    await app.command('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', actions: [{ type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': ram }, x: 0, y: 0 }] }],
    });
    await waitFor(
      () => app.execute(`return getComputedStyle(document.querySelector('[data-label="System RAM"] [data-testid="stat-history"]')).opacity === '1'`),
      { what: 'the history face' },
    );
    assert.match(await shownText(app, '[data-label="System RAM"] [data-testid="stat-history"]'), /10m ago\s+now/);
    await app.screenshot('dashboard-card-history');
    await app.command('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', actions: [{ type: 'pointerMove', origin: 'viewport', x: 5, y: 790 }] }],
    });
    await app.command('DELETE', '/actions');
  });

  it('pictures the dashboard, analytics, API gateway and advanced settings in both themes', async () => {
    await app.execute(`localStorage.setItem('kestrune-show-advanced', 'true')`);
    for (const theme of ['dark', 'light']) {
      await app.execute(`localStorage.setItem('kestrune-theme', '${theme}')`);
      for (const [route, name, ready] of [
        ['/', 'dashboard', '[data-testid="loaded-model"]'],
        ['/analytics', 'analytics', '[data-testid="cost-estimation"]'],
        ['/gateway', 'gateway', '[data-testid="gateway-endpoint"]'],
        ['/settings', 'settings', 'main code'],
      ]) {
        await app.navigate(`kestrune://app${route}`);
        await app.waitForText('[data-testid="theme-name"]', (t) => t.toLowerCase() === `${theme} theme`);
        await app.find(ready);
        if (name === 'analytics') await waitForShown(app, 'main', (t) => t.includes('Qwen') || t.includes('tiny'));
        await app.screenshot(`running-${name}-${theme}`);
      }
    }
    assert.equal(await shownText(app, 'main code'), path.join(home, '.kestrune/models'));
  });

  it('keeps every part of the page clear of the statistics strip, in a large and a small window', async () => {
    // The strip and the scrolling page: the page's box must end above the strip, so nothing scrolls under it.
    const boxes = () =>
      app.execute(`
        const strip = document.querySelector('[data-testid="process-stats"]');
        if (!strip) return false;
        const s = strip.getBoundingClientRect();
        const m = document.querySelector('main').getBoundingClientRect();
        return { strip: [s.left, s.top, s.right, s.bottom], main: [m.left, m.top, m.right, m.bottom], height: window.innerHeight };`);
    for (const [width, height] of [[1280, 900], [900, 650]]) {
      await app.resizeViewport(width, height);
      for (const theme of ['dark', 'light']) {
        await app.execute(`localStorage.setItem('kestrune-theme', '${theme}')`);
        await app.navigate('kestrune://app/');
        await app.find('[data-testid="loaded-model"]');
        const { strip, main, height: shown } = await waitFor(boxes, { what: 'the statistics strip' });
        assert.ok(strip[3] <= shown, `the strip is inside the window: ${strip}`);
        const overlaps = strip[0] < main[2] && main[0] < strip[2] && strip[1] < main[3] && main[1] < strip[3];
        assert.equal(overlaps, false, `strip ${strip} over page ${main}`);
        await app.screenshot(`dashboard-${width}x${height}-${theme}`);
        await app.execute('document.querySelector("main").scrollTo(0, document.querySelector("main").scrollHeight)');
        await app.screenshot(`dashboard-${width}x${height}-${theme}-lower`);
      }
    }
    await app.resizeViewport(1280, 900);
  });
});
