// Lists whose length comes from outside, at 2,000 and 20,000 items (LONG_LIST_SIZES):
//  - the models folder holding that many GGUF files: the time `list_local_models` takes from the page, and
//    from opening the dashboard to the frame that shows its model table;
//  - a hub repository listing that many files: from the click that unfolds its Browse card to the frame
//    that shows its files.
// For each, the longest gap between ticks of a 10 ms timer in the page meanwhile (the longest time the page
// could not run a script) and how many rows are in the document. The view draws without the compositor.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startFakeHub } from '../../tests/e2e/lib/fakeHub.mjs';
import { AppSession, makeHome, removeHome, sleep, startDisplay, waitFor } from '../../tests/e2e/lib/harness.mjs';

const SIZES = (process.env.LONG_LIST_SIZES ?? '2000,20000').split(',').map(Number);
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

// Clicks the element `start` (a selector) in the page, then waits for `selector` to match and two frames to pass; the time taken and
// the longest gap of a 10 ms timer meanwhile.
const TIMED = `
  const [start, selector, done] = arguments;
  let last = performance.now();
  let gap = 0;
  const timer = setInterval(() => { const now = performance.now(); gap = Math.max(gap, now - last); last = now; }, 10);
  const t0 = performance.now();
  document.querySelector(start).click();
  const look = () => {
    if (!document.querySelector(selector)) return setTimeout(look, 5);
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const ms = performance.now() - t0;
      setTimeout(() => { clearInterval(timer); done({ ms, gap: Math.max(gap, performance.now() - last), rows: document.querySelectorAll(selector).length }); }, 300);
    }));
  };
  look();`;

const f0 = (v) => `${v.toFixed(0)} ms`;

async function dashboard(display, size) {
  const home = await makeHome();
  let app;
  try {
    const models = path.join(home, '.kestrune', 'models');
    fs.mkdirSync(models, { recursive: true });
    for (let i = 0; i < size; i++) fs.writeFileSync(path.join(models, `Model-${i % 70 + 1}B-Q4_K_M-${i}.gguf`), 'GGUF');
    app = await AppSession.start({ home, display, env: { KESTRUNE_BENCH_NO_COMPOSITOR: '1' } });
    await app.command('POST', '/timeouts', { script: 300000 });
    await app.navigate('kestrune://app/rag');
    await app.find('main h1');
    const listed = await app.executeAsync(`const done = arguments[0]; const t0 = performance.now();
      window.__kestrune.invoke('list_local_models', {}).then((list) => done({ ms: performance.now() - t0, count: list.length }));`);
    // The dashboard, reached from the sidebar as a user does.
    const shown = await app.executeAsync(TIMED, 'a[href="/"]', 'main [role="cell"]');
    console.log(`  models folder of ${listed.count} files: list_local_models ${f0(listed.ms)} from the page; dashboard table ${f0(shown.ms)}, longest gap ${f0(shown.gap)}, ${shown.rows / 5} rows drawn`);
  } finally {
    if (app) await app.stop();
    await removeHome(home);
  }
}

async function hubCard(display, size) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrune-long-lists-'));
  const catalogue = path.join(dir, 'catalogue.json');
  const files = Array.from({ length: size }, (_, i) => ({ path: `model-${i}-Q4_K_M.gguf`, size: 1000 + i }));
  fs.writeFileSync(catalogue, JSON.stringify([{ id: 'bench/many-files-GGUF', downloads: 1, likes: 1, tags: ['gguf', 'text-generation'], createdAt: '2025-01-01T00:00:00.000Z', lastModified: '2025-01-01T00:00:00.000Z', files }]));
  const hub = await startFakeHub({ catalogue });
  const home = await makeHome();
  let app;
  try {
    app = await AppSession.start({ home, display, env: { KESTRUNE_HF_URL: hub.url, KESTRUNE_BENCH_NO_COMPOSITOR: '1' } });
    await app.command('POST', '/timeouts', { script: 300000 });
    await app.navigate('kestrune://app/models');
    const tab = await waitFor(async () => (await app.command('POST', '/elements', { using: 'xpath', value: '//button[@role="tab" and normalize-space()="Browse"]' }))[0]?.[ELEMENT_KEY], { what: 'the Browse tab' });
    await app.command('POST', `/element/${tab}/click`, {});
    await app.find('[data-testid="hf-model-card"]', { timeout: 60000 });
    await sleep(1000);
    const bare = await app.executeAsync(`const done = arguments[0]; let last = performance.now(); let gap = 0;
      const timer = setInterval(() => { const now = performance.now(); gap = Math.max(gap, now - last); last = now; }, 10);
      const t0 = performance.now();
      window.__kestrune.invoke('registry_model_tags', { name: 'bench/many-files-GGUF' }).then((list) => { const ms = performance.now() - t0; setTimeout(() => { clearInterval(timer); done({ ms, gap, count: list.length }); }, 300); });`);
    console.log(`  registry_model_tags from the page: ${f0(bare.ms)}, longest gap ${f0(bare.gap)}, ${bare.count} files`);
    const shown = await app.executeAsync(TIMED, '[data-testid="hf-model-card"]', '[data-testid="variant"]');
    console.log(`  hub listing of ${size} files: card unfolded ${f0(shown.ms)}, longest gap ${f0(shown.gap)}, ${shown.rows} rows drawn`);
  } finally {
    if (app) await app.stop();
    await removeHome(home);
    await hub.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const display = await startDisplay();
try {
  for (const size of SIZES) {
    await dashboard(display.display, size);
    await hubCard(display.display, size);
  }
} finally {
  await display.stop();
}
