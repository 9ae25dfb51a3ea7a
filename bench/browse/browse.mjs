// Figures of the Browse tab with a short and a long list: the fake hub serves 60, then 600 GGUF repositories,
// which the tab loads as pages of 30 by scrolling; then, for each size,
//  - render after the last page: from the scroll that asks for the last page to the frame after the count
//    line shows every model, less the median time of the same registry_search called bare from the page;
//  - re-sort: from choosing another order to the frame after the first card drawn changed, over each order
//    in turn, several rounds.
// The two sizes show whether the re-sort grows with the number of cards. BENCH_BROWSE_SIZES (default
// "60,600") sets them.
import { startFakeHub } from '../../tests/e2e/lib/fakeHub.mjs';
import { AppSession, makeHome, removeHome, sleep, startDisplay, waitFor } from '../../tests/e2e/lib/harness.mjs';

const SIZES = (process.env.BENCH_BROWSE_SIZES ?? '60,600').split(',').map(Number);
const PAGE = 30;
const ROUNDS = 5;
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fmt = (value) => `${value.toFixed(1)} ms`;

async function click(app, xpath) {
  const id = await waitFor(async () => (await app.command('POST', '/elements', { using: 'xpath', value: xpath }))[0]?.[ELEMENT_KEY], { what: xpath });
  await app.command('POST', `/element/${id}/click`, {});
}

// The number of models loaded, from the count line ("600 models"); the cards drawn are only those near the view.
const LOADED = `return Number.parseInt(document.querySelector('[data-testid="model-count"]')?.innerText ?? '0', 10)`;

async function measure(display, models) {
  const hub = await startFakeHub({ generate: models });
  const home = await makeHome();
  let app;
  try {
    app = await AppSession.start({ home, display, env: { KESTRUNE_HF_URL: hub.url } });
    await app.navigate('kestrune://app/models');
    await click(app, '//button[@role="tab" and normalize-space()="Browse"]');
    await waitFor(async () => (await app.execute(LOADED)) === PAGE, { what: 'the first page' });
    await sleep(2000);

    // Scroll the marker into view until all but the last page are there (from here: one script may run a
    // minute at most).
    let lastReport = 0;
    await waitFor(async () => {
      const loaded = await app.execute(LOADED);
      if (Date.now() - lastReport > 10000) {
        lastReport = Date.now();
        console.error(`  ... ${loaded} of ${models} models loaded`);
      }
      if (loaded >= models - PAGE) return true;
      await app.execute(`document.querySelector('[data-testid="more-models"]')?.scrollIntoView()`);
      return false;
    }, { timeout: 300000, interval: 300, what: 'all pages but the last' });
    // Then time the last page from the scroll that asks for it to the frame after its cards are in, and
    // subtract the bare command's own time.
    const render = await app.executeAsync(`
      const [total, pageSize, done] = arguments;
      const loaded = () => Number.parseInt(document.querySelector('[data-testid="model-count"]')?.innerText ?? '0', 10);
      const marker = () => document.querySelector('[data-testid="more-models"]');
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
      (async () => {
        const deadline = performance.now() + 300000;
        const waitUntil = async (test) => {
          while (!test()) {
            if (performance.now() > deadline) throw new Error('stuck at ' + loaded() + ' models');
            await pause(2);
          }
        };
        await waitUntil(() => marker()?.innerText === 'Scroll for more');
        document.querySelector('main').scrollTo(0, 0);
        await frame();
        const begin = performance.now();
        marker().scrollIntoView();
        await waitUntil(() => loaded() >= total);
        await frame();
        const whole = performance.now() - begin;
        const bare = [];
        for (let i = 0; i < 5; i++) {
          const t = performance.now();
          await window.__kestrune.invoke('registry_search', { query: '', offset: total - pageSize });
          bare.push(performance.now() - t);
        }
        bare.sort((a, b) => a - b);
        done({ whole, bare: bare[2] });
      })().catch((error) => done({ error: String(error) }));`, models, PAGE);
    if (render.error) throw new Error(render.error);
    await waitFor(
      async () => (await app.execute(`const m = document.querySelector('[data-testid="more-models"]'); m.scrollIntoView(); return m.innerText`)) === 'No more models',
      { interval: 300, what: 'the end of the list' },
    );

    const sorts = await app.executeAsync(`
      const [rounds, done] = arguments;
      const select = document.querySelector('main select');
      const first = () => document.querySelector('[data-testid="hf-model-card"]')?.dataset.repo;
      const setValue = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      (async () => {
        const times = [];
        for (let round = 0; round < rounds; round++) {
          for (const order of ['updated', 'name', 'popular']) {
            const before = first();
            const begin = performance.now();
            setValue.call(select, order);
            select.dispatchEvent(new Event('change', { bubbles: true }));
            while (first() === before) await new Promise((resolve) => setTimeout(resolve, 0));
            await frame();
            times.push(performance.now() - begin);
          }
        }
        done({ times });
      })().catch((error) => done({ error: String(error) }));`, ROUNDS);
    if (sorts.error) throw new Error(sorts.error);
    return { render, sorts: sorts.times };
  } finally {
    if (app) await app.stop();
    await hub.stop();
    await removeHome(home);
  }
}

const display = await startDisplay();
try {
  const results = [];
  for (const models of SIZES) {
    const result = await measure(display.display, models);
    results.push({ models, ...result });
    console.log(`Browse tab with ${models} models from the fake hub, ${models / PAGE} pages of ${PAGE}:`);
    console.log(`  last page, scroll to painted: ${fmt(result.render.whole)} (the bare registry_search: ${fmt(result.render.bare)})`);
    console.log(`  render after the last page: ${fmt(Math.max(0, result.render.whole - result.render.bare))}`);
    console.log(`  re-sort (${result.sorts.length} changes of order): median ${fmt(median(result.sorts))}, max ${fmt(Math.max(...result.sorts))}`);
  }
  if (results.length > 1) {
    const [small, large] = [results[0], results[results.length - 1]];
    const growth = median(large.sorts) / median(small.sorts);
    console.log(`Re-sort, ${large.models} against ${small.models} models: ${growth.toFixed(2)}x the median (${fmt(median(small.sorts))} -> ${fmt(median(large.sorts))})`);
  }
} finally {
  await display.stop();
}
