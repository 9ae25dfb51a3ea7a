// The Models page in the real window against the fake hub: browsing page by page, unfolding a card,
// pulling a file with its progress on the button and the card, and the file under My Models, inspected and
// deleted; pictures of both tabs and the progress card in both themes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startFakeHub } from '../lib/fakeHub.mjs';
import { AppSession, useDisplay, waitFor } from '../lib/harness.mjs';
import { Keys, pressKeys, settledScroll } from '../lib/view.mjs';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';
const repo = 'bartowski/Llama-3.1-8B-Instruct-1-GGUF';
const pulled = 'Llama-3.1-8B-Instruct-Q4_K_M.gguf';
const kept = 'Llama-3.1-8B-Instruct-IQ2_M.gguf';

async function findAll(app, using, value) {
  return (await app.command('POST', '/elements', { using, value })).map((e) => e[ELEMENT_KEY]);
}

async function clickXPath(app, xpath) {
  const id = await waitFor(async () => (await findAll(app, 'xpath', xpath))[0], { what: xpath });
  await app.command('POST', `/element/${id}/click`, {});
}

const count = async (app, css) => (await findAll(app, 'css selector', css)).length;
const shown = (app, css) => app.execute('const e = document.querySelector(arguments[0]); return e ? e.innerText.trim() : null', css);
const searches = (hub) => hub.requests().filter((r) => r.startsWith('GET /api/models?'));

// The rendered text: WebDriver's element text leaves out text cut to one line, which the user does see.
async function waitForShown(app, css, accept, options = {}) {
  return waitFor(async () => {
    const text = await shown(app, css);
    return text !== null && accept(text) ? text : undefined;
  }, { what: `text of ${css}`, ...options });
}

async function setTheme(app, theme) {
  await app.execute(`localStorage.setItem('kestrune-theme', arguments[0]); document.documentElement.dataset.theme = arguments[0];`, theme);
}

describe('the models page', () => {
  const env = useDisplay({ before, after });
  let hub;
  let app;
  let models;

  before(async () => {
    // 59 repositories: a full first page and a second of 29. Downloads arrive in 4 KiB pieces 0.5 s apart.
    hub = await startFakeHub({ generate: 59, paceMs: 500, chunk: 4096 });
    const home = await env.home();
    models = path.join(home, '.kestrune', 'models');
    fs.mkdirSync(models, { recursive: true });
    fs.writeFileSync(path.join(models, kept), 'my own copy');
    app = await AppSession.start({ home, display: env.display, env: { KESTRUNE_HF_URL: hub.url } });
    await app.navigate('kestrune://app/models');
  });
  after(async () => {
    if (app) await app.stop();
    if (hub) await hub.stop();
  });

  it('browses the most downloaded models page by page', async () => {
    await app.waitForText('main h1', (t) => t === 'Models');
    await clickXPath(app, '//button[@role="tab" and normalize-space()="Browse"]');
    // Only the cards near the view are drawn; the count line tells how many are loaded.
    await waitFor(async () => (await shown(app, '[data-testid="model-count"]')) === '30 models', { what: 'the first 30 models' });
    assert.ok((await count(app, '[data-testid="hf-model-card"]')) > 0);
    assert.equal(await shown(app, '[data-testid="more-models"]'), 'Scroll for more');
    assert.equal(await shown(app, '[data-testid="hf-model-card"] h3'), 'Llama 3.1 8B Instruct 1');
    await app.screenshot('models-browse-dark');

    await app.execute(`document.querySelector('[data-testid="more-models"]').scrollIntoView()`);
    await waitFor(async () => (await shown(app, '[data-testid="more-models"]')) === 'No more models', { what: 'the end of the list' });
    assert.equal(await shown(app, '[data-testid="model-count"]'), '59 models');
    const offsets = searches(hub).map((r) => new URL(r.slice(4), 'http://x').searchParams.get('offset'));
    assert.deepEqual(offsets, ['0', '30']);

    await clickXPath(app, '//button[normalize-space()="Tool Use"]');
    // Llama 3.1, Qwen 2.5, Mistral, Phi-3 and Gemma 2: five families of ten, six of each among 59.
    await waitFor(async () => (await shown(app, '[data-testid="model-count"]')) === '30 / 59 models', { what: 'the filtered count' });
    await clickXPath(app, '//button[normalize-space()="Tool Use"]');
  });

  it('scrolls by keys after a click on a card, also once the card has left the view', async () => {
    await app.execute(`document.querySelector('main').scrollTo(0, 0)`);
    const clicked = await app.execute(`return document.querySelectorAll('[data-testid="hf-model-card"]')[1].dataset.repo`);
    await clickXPath(app, `//article[@data-repo="${clicked}"]`);
    let before = (await settledScroll(app, 'main')).top;
    for (let press = 1; press <= 6; press++) {
      await pressKeys(app, Keys.pageDown);
      const now = await settledScroll(app, 'main');
      assert.ok(now.top > before, `PageDown ${press} left the page at ${now.top}`);
      before = now.top;
    }
    const cardBottom = await app.execute(
      `return document.querySelector('[data-repo="${clicked}"]').getBoundingClientRect().bottom - document.querySelector('main').getBoundingClientRect().top`,
    );
    assert.ok(cardBottom < 0, `the clicked card ends ${cardBottom} px below the view's top`);
    await pressKeys(app, Keys.end);
    const end = await settledScroll(app, 'main');
    assert.ok(end.top + end.view >= end.height - 1, `End stopped at ${end.top} of ${end.height - end.view}`);
    await pressKeys(app, Keys.home);
    assert.equal((await settledScroll(app, 'main')).top, 0);
    await pressKeys(app, Keys.pageDown, Keys.pageDown);
    assert.ok((await settledScroll(app, 'main')).top > 0);
    await pressKeys(app, Keys.pageUp, Keys.pageUp);
    assert.equal((await settledScroll(app, 'main')).top, 0);
    await clickXPath(app, `//article[@data-repo="${clicked}"]`);
  });

  it('keeps the first model in view when the window narrows to one column and widens again', async () => {
    const [ownWidth, ownHeight] = await app.execute('return [window.innerWidth, window.innerHeight]');
    await app.resizeViewport(1280, 900);
    await app.execute(`document.querySelector('main').scrollTo(0, 0)`);
    await clickXPath(app, '//button[@role="tab" and normalize-space()="Browse"]');
    for (let press = 0; press < 8; press++) await pressKeys(app, Keys.pageDown);
    assert.ok((await settledScroll(app, 'main')).top > 3000, 'scrolled down the list');
    // The first card whose top is in the view, and whether a card is in the view.
    const firstInView = () =>
      app.execute(`const main = document.querySelector('main').getBoundingClientRect();
        const cards = [...document.querySelectorAll('[data-testid="hf-model-card"]')].map((c) => ({ repo: c.dataset.repo, r: c.getBoundingClientRect() }));
        const first = cards.filter((c) => c.r.bottom > main.top && c.r.top < main.bottom).sort((a, b) => a.r.top - b.r.top || a.r.left - b.r.left)[0];
        return first ? first.repo : null;`);
    const inView = (repo) =>
      app.execute(`const main = document.querySelector('main').getBoundingClientRect();
        const card = document.querySelector('[data-repo="' + arguments[0] + '"]');
        if (!card) return false;
        const r = card.getBoundingClientRect();
        return r.bottom > main.top && r.top < main.bottom;`, repo);
    const first = await firstInView();
    assert.ok(first, 'a card in view');
    for (const [width, height] of [[900, 650], [1280, 900]]) {
      await app.resizeViewport(width, height);
      await settledScroll(app, 'main');
      const columns = await app.execute(`return new Set([...document.querySelectorAll('[data-testid="hf-model-card"]')].map((c) => c.getBoundingClientRect().left)).size`);
      assert.equal(columns, width < 1024 ? 1 : 2);
      assert.ok(await inView(first), `${first} out of view at ${width} px (first in view: ${await firstInView()})`);
    }
    await app.resizeViewport(ownWidth, ownHeight);
  });

  it('unfolds a card and pulls a file, asking before it replaces one of the same name', async () => {
    await app.execute(`document.querySelector('main').scrollTo(0, 0)`);
    await clickXPath(app, `//article[@data-repo="${repo}"]`);
    await waitFor(async () => (await count(app, '[data-testid="variant"]')) === 3, { what: 'the three variants' });
    const variants = await app.execute(`return [...document.querySelectorAll('[data-testid="variant"]')].map((v) => v.innerText)`);
    assert.match(variants[0], /IQ2_M/);
    assert.match(variants[2], /Q8_0/);

    const pullOf = (file) => `//*[@data-testid="variant"][.//span[normalize-space()="${file}"]]//button[normalize-space()="Pull"]`;
    await clickXPath(app, pullOf(kept));
    await waitFor(async () => (await shown(app, '[role="dialog"]'))?.includes('Replace the existing file?'), { what: 'the question' });
    await clickXPath(app, '//div[@role="dialog"]//button[normalize-space()="Cancel"]');
    await waitFor(async () => (await count(app, '[role="dialog"]')) === 0, { what: 'the question to close' });
    assert.equal(fs.readFileSync(path.join(models, kept), 'utf8'), 'my own copy');
    assert.equal(hub.requests().filter((r) => r.includes('/resolve/')).length, 0);

    await clickXPath(app, pullOf(pulled));
    await waitForShown(app, '[data-testid="download-progress"]', (t) => /^Llama-3\.1-8B-Instruct-Q4_K_M\s+\d+(\.\d)?%/.test(t) && !t.includes('Complete!'));
    await waitFor(async () => /% \d/.test((await shown(app, '[data-testid="pull-progress"]')) ?? ''), { what: 'progress on the button' });
    assert.equal(await app.execute(`return [...document.querySelectorAll('[data-testid="variant"] button')].every((b) => b.disabled)`), true);
    await app.screenshot('models-progress-dark');
    await setTheme(app, 'light');
    await app.screenshot('models-progress-light');
    await setTheme(app, 'dark');

    // In a small window the card floats over the page, but the page's end can be scrolled out from under it.
    const [ownWidth, ownHeight] = await app.execute('return [window.innerWidth, window.innerHeight]');
    for (const [width, height] of [[900, 650], [1280, 900]]) {
      await app.resizeViewport(width, height);
      const clear = await app.execute(`
        const main = document.querySelector('main');
        main.scrollTo(0, main.scrollHeight);
        const card = document.querySelector('[data-testid="download-progress"]').getBoundingClientRect();
        const page = [...main.children].filter((child) => child.dataset.testid !== 'download-card-room');
        const end = Math.max(...page.map((child) => child.getBoundingClientRect().bottom));
        return { end, cardTop: card.top };`);
      assert.ok(clear.end <= clear.cardTop, `the page ends at ${clear.end}, under the card from ${clear.cardTop}`);
      for (const theme of ['dark', 'light']) {
        await setTheme(app, theme);
        await app.screenshot(`models-progress-end-${theme}-${width}x${height}`);
      }
      await setTheme(app, 'dark');
    }
    await app.resizeViewport(ownWidth, ownHeight);
    await app.execute(`document.querySelector('main').scrollTo(0, 0)`);

    await waitForShown(app, '[data-testid="download-progress"]', (t) => t.includes('Complete!'), { timeout: 60000 });
    assert.equal(await shown(app, '[data-testid="pull-progress"]'), 'Done!');
    assert.equal(fs.statSync(path.join(models, pulled)).size, 98304);
    assert.equal(fs.readFileSync(path.join(models, pulled)).subarray(0, 4).toString(), 'GGUF');
    await waitFor(async () => (await count(app, '[data-testid="download-progress"]')) === 0, { what: 'the card to go' });
  });

  it('lists the pulled file under My Models, inspects it and deletes it', async () => {
    await clickXPath(app, '//button[@role="tab" and normalize-space()="My Models"]');
    await waitFor(async () => (await count(app, '[data-testid="local-model"]')) === 2, { what: 'two local models' });
    assert.match(await shown(app, `[data-testid="local-model"][data-name="${pulled}"]`), /Llama-3\.1-8B-Instruct-Q4_K_M\n96\.0 KB · 8B · Q4_K_M · llama/);
    await app.screenshot('models-mine-dark');

    await clickXPath(app, `//button[@aria-label="Actions for ${pulled}"]`);
    await clickXPath(app, '//button[@role="menuitem" and normalize-space()="Inspect"]');
    const details = await waitForShown(app, '[data-testid="model-details"]', (t) => t.includes('Quantization'));
    assert.match(details, /Size\n96\.0 KB/);
    assert.match(details, /Parameters\n8B/);
    // The core's own value, as the dashboard's inspect dialog shows it.
    assert.match(details, /Format\ngguf/);
    await setTheme(app, 'light');
    await app.screenshot('models-mine-light');

    await clickXPath(app, `//button[@aria-label="Actions for ${pulled}"]`);
    await clickXPath(app, '//button[@role="menuitem" and normalize-space()="Delete"]');
    assert.equal(await count(app, '[data-testid="model-details"]'), 0);
    await waitForShown(app, '[data-testid="delete-confirm"]', (t) => t.includes(`Delete ${pulled}?`));
    await clickXPath(app, '//button[normalize-space()="Delete Permanently"]');
    await waitFor(async () => (await count(app, '[data-testid="local-model"]')) === 1, { what: 'the row to go' });
    assert.equal(fs.existsSync(path.join(models, pulled)), false);
    assert.equal(fs.readFileSync(path.join(models, kept), 'utf8'), 'my own copy');

    await clickXPath(app, '//button[@role="tab" and normalize-space()="Browse"]');
    await waitFor(async () => (await shown(app, '[data-testid="model-count"]')) === '59 models', { what: 'the cached pages' });
    await app.screenshot('models-browse-light');
  });
});
