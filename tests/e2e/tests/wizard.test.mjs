// The first-run setup wizard in the real window: shown on a fresh home, a whole run against a local GitHub
// release, a local hub and the fake llama-server up to the test answer, skipping it, and bringing it back
// from the settings page. Every step is pictured in both themes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { clickText, count, shownText } from '../lib/view.mjs';
import { releaseArchive, startFakeServices, tinyModel } from '../lib/fakeServices.mjs';
import { AppSession, repoRoot, sleep, useDisplay, waitFor } from '../lib/harness.mjs';

const fakeLlamaServer = path.join(repoRoot, 'build/fakes/llama-server');
const WIZARD = '[data-testid="setup-wizard"]';

async function waitForStep(app, step, { timeout = 30000 } = {}) {
  await waitFor(async () => (await count(app, `${WIZARD}[data-step="${step}"]`)) === 1, { timeout, what: `the wizard's ${step} step` });
}

// The open step as it looks in the dark and in the light theme.
async function pictureStep(app, name) {
  await app.screenshot(`wizard-${name}-dark`);
  await app.execute('document.documentElement.setAttribute("data-theme", "light")');
  await app.screenshot(`wizard-${name}-light`);
  await app.execute('document.documentElement.setAttribute("data-theme", "dark")');
}

const storedKey = (app) => app.execute('return localStorage.getItem("kestrune-setup-complete")');

describe('the setup wizard', () => {
  const env = useDisplay({ before, after });

  describe('a whole run', () => {
    let app;
    let services;
    let home;
    before(async () => {
      services = await startFakeServices({
        tag: 'b9999',
        archive: await releaseArchive('b9999', fakeLlamaServer),
        model: tinyModel(),
        // The install at start-up finds no release, so the wizard installs the server itself.
        failReleases: 1,
      });
      home = await env.home();
      app = await AppSession.start({ home, display: env.display, env: services.env, setupComplete: false });
    });
    after(async () => {
      if (app) {
        await app.invoke('server_stop', {}).catch(() => {});
        await app.stop();
      }
      if (services) await services.stop();
    });

    it('goes from a fresh home to a tested model, and stays gone on the next start', async () => {
      await waitForStep(app, 'welcome');
      await app.waitForText(WIZARD, (t) => t.includes('Welcome to Kestrune') && / GB (RAM|GPU memory|unified memory)/.test(t));
      await pictureStep(app, 'welcome');
      await clickText(app, 'Get Started');

      await waitForStep(app, 'usecase');
      await clickText(app, 'General Assistant', { part: true });
      await pictureStep(app, 'usecase');
      await clickText(app, 'Next');

      await waitForStep(app, 'model');
      const chosen = await waitFor(
        () => app.execute(`return document.querySelector('${WIZARD} button[aria-pressed="true"] span span')?.textContent ?? false`),
        { what: 'a preselected model' },
      );
      assert.match(chosen, /^Qwen3 (8B|4B)$/);
      const filename = chosen === 'Qwen3 8B' ? 'Qwen3-8B-Q4_K_M.gguf' : 'Qwen3-4B-Q4_K_M.gguf';
      await pictureStep(app, 'model');
      await clickText(app, 'Next');

      await waitForStep(app, 'install');
      await pictureStep(app, 'install');
      await clickText(app, 'Install');
      await waitForStep(app, 'download', { timeout: 60000 });
      const installed = await app.invoke('server_install_status', {});
      assert.equal(installed.value.installed, true);
      assert.ok(installed.value.local_path.startsWith(path.join(home, '.kestrune')));

      await app.waitForText(WIZARD, (t) => t.includes(`Download ${chosen}`));
      await pictureStep(app, 'download');
      await clickText(app, 'Download');
      await app.find('[data-testid="wizard-download"]', { timeout: 15000 }).then(
        () => pictureStep(app, 'download-running'),
        () => {}, // a quick download may already be over
      );
      await waitForStep(app, 'start', { timeout: 60000 });
      assert.equal(fs.statSync(path.join(home, '.kestrune/models', filename)).size, tinyModel().length);
      assert.ok(services.requests.some((p) => p.endsWith(`/resolve/main/${filename}`)));

      await pictureStep(app, 'start');
      await clickText(app, 'Start Server');
      await waitForStep(app, 'test', { timeout: 90000 });
      const config = JSON.parse(fs.readFileSync(path.join(home, '.kestrune/server-config.json'), 'utf8'));
      assert.equal(config.port, 1244);
      assert.equal(config.cache_type_k, 'q8_0');
      assert.ok(config.ctx_size >= 4096 && config.ctx_size <= 131072 && config.ctx_size % 1024 === 0);

      await pictureStep(app, 'test');
      await clickText(app, 'Run Test');
      await app.waitForText(WIZARD, (t) => t.includes('LLM responded successfully!') && t.includes('Hello!'), { timeout: 60000 });
      await pictureStep(app, 'test-answered');
      await clickText(app, 'Continue');

      await waitForStep(app, 'mcp');
      await pictureStep(app, 'mcp');
      await clickText(app, 'Set up MCP later');
      await waitForStep(app, 'done');
      await pictureStep(app, 'done');
      await clickText(app, 'Go to Dashboard');
      await waitFor(async () => (await count(app, WIZARD)) === 0, { what: 'the wizard to close' });
      assert.equal(await storedKey(app), 'true');
      assert.equal(new URL(await app.url()).pathname, '/');

      await app.invoke('server_stop', {});
      await app.closeWindow();
      await app.stop();
      app = await AppSession.start({ home, display: env.display, env: services.env, setupComplete: false });
      await app.waitForText('main h1', (t) => t === 'Dashboard');
      await sleep(1000);
      assert.equal(await count(app, WIZARD), 0);
    });
  });

  describe('run again with the model file present', () => {
    let app;
    let services;
    let home;
    const old = Buffer.from('GGUF the copy already here');
    before(async () => {
      services = await startFakeServices({ tag: 'b9999', archive: await releaseArchive('b9999', fakeLlamaServer), model: tinyModel() });
      home = await env.home();
      // Whichever model the machine's memory picks is already in the folder.
      fs.mkdirSync(path.join(home, '.kestrune/models'), { recursive: true });
      for (const file of ['Qwen3-8B-Q4_K_M.gguf', 'Qwen3-4B-Q4_K_M.gguf']) fs.writeFileSync(path.join(home, '.kestrune/models', file), old);
      app = await AppSession.start({ home, display: env.display, env: services.env, setupComplete: false });
    });
    after(async () => {
      if (app) await app.stop();
      if (services) await services.stop();
    });

    // The question is what the user sees at its buttons: nothing else is drawn over them.
    const onTop = (label) =>
      app.execute(
        `const button = [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === arguments[0]);
         if (!button) return false;
         const box = button.getBoundingClientRect();
         return button.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));`,
        label,
      );

    it('asks over the wizard before replacing it; Cancel keeps the file, Replace downloads it', async () => {
      await waitForStep(app, 'welcome');
      await clickText(app, 'Get Started');
      await waitForStep(app, 'usecase');
      await clickText(app, 'General Assistant', { part: true });
      await clickText(app, 'Next');
      await waitForStep(app, 'model');
      const chosen = await waitFor(
        () => app.execute(`return document.querySelector('${WIZARD} button[aria-pressed="true"] span span')?.textContent ?? false`),
        { what: 'a preselected model' },
      );
      const file = path.join(home, '.kestrune/models', chosen === 'Qwen3 8B' ? 'Qwen3-8B-Q4_K_M.gguf' : 'Qwen3-4B-Q4_K_M.gguf');
      await clickText(app, 'Next');
      // The server may still be installing from the start-up; either way the file needs no download.
      const next = await waitFor(() => app.execute(`return document.querySelector('${WIZARD}')?.dataset.step ?? false`).then((step) => ['install', 'start'].includes(step) && step), {
        timeout: 60000,
        what: 'the step after the model',
      });
      if (next === 'install') await clickText(app, 'Install');
      await waitForStep(app, 'start', { timeout: 60000 });

      await clickText(app, 'Back');
      await waitForStep(app, 'download');
      await clickText(app, 'Download');
      await app.waitForText('[role="dialog"]', (t) => t.includes('is already in your models folder'));
      assert.equal(await onTop('Cancel'), true);
      assert.equal(await onTop('Replace'), true);
      await pictureStep(app, 'replace-question');
      await clickText(app, 'Cancel');
      await waitFor(async () => (await count(app, '[role="dialog"]')) === 0, { what: 'the question to close' });
      await clickText(app, 'Download', { timeout: 5000 });
      await waitFor(async () => (await count(app, '[role="dialog"]')) === 1, { what: 'the question again' });
      assert.deepEqual(fs.readFileSync(file), old);
      await clickText(app, 'Cancel');
      await waitFor(async () => (await count(app, '[role="dialog"]')) === 0, { what: 'the question to close' });
      await clickText(app, 'Back', { timeout: 5000 });
      await waitForStep(app, 'model');
      await clickText(app, 'Next');
      await waitForStep(app, 'start', { timeout: 60000 });

      await clickText(app, 'Back');
      await waitForStep(app, 'download');
      await clickText(app, 'Download');
      await app.waitForText('[role="dialog"]', (t) => t.includes('is already in your models folder'));
      await clickText(app, 'Replace');
      await waitForStep(app, 'start', { timeout: 60000 });
      assert.equal(fs.statSync(file).size, tinyModel().length);
    });
  });

  describe('on a fresh home', () => {
    let app;
    before(async () => {
      app = await AppSession.start({ home: await env.home(), display: env.display, setupComplete: false });
    });
    after(async () => {
      if (app) await app.stop();
    });

    it('covers the frame until it is skipped, and stays gone after a reload', async () => {
      await waitForStep(app, 'welcome');
      assert.equal(await storedKey(app), null);
      await clickText(app, "Skip setup — I know what I'm doing");
      await waitFor(async () => (await count(app, WIZARD)) === 0, { what: 'the wizard to close' });
      assert.equal(await storedKey(app), 'true');
      await app.refresh();
      await app.waitForText('main h1', (t) => t === 'Dashboard');
      assert.equal(await count(app, WIZARD), 0);
    });

    it('comes back over the settings page with "Run Setup Wizard"', async () => {
      await app.navigate('kestrune://app/settings');
      await clickText(app, 'Run Setup Wizard');
      await waitForStep(app, 'welcome');
      assert.equal(await storedKey(app), null);
      assert.equal(new URL(await app.url()).pathname, '/settings');
      assert.equal(await shownText(app, 'main h1'), 'Settings');

      // Going back through the steps never leaves the wizard; "Back" on the use case returns to the start.
      await clickText(app, 'Get Started');
      await waitForStep(app, 'usecase');
      await clickText(app, 'Back');
      await waitForStep(app, 'welcome');
    });
  });
});
