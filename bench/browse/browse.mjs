// Figures of the Browse tab with a short and a long list: the fake hub serves 60, then 600 GGUF repositories,
// which the tab loads as pages of 30 by scrolling; then, for each size,
//  - render after the last page: from the scroll that asks for the last page to the frame after the count
//    line shows every model, less the median time of the same registry_search called bare from the page
//    while it had nothing else to do; over five loads of the whole list;
//  - re-sort: from choosing another order to the frame after the first card drawn changed, over each order
//    in turn, several rounds.
// The two sizes show whether the re-sort grows with the number of cards. BENCH_BROWSE_SIZES (default
// "60,600") sets them. The view draws without the compositor, as users have it.
import { startFakeHub } from '../../tests/e2e/lib/fakeHub.mjs';
import { AppSession, makeHome, removeHome, sleep, startDisplay, waitFor } from '../../tests/e2e/lib/harness.mjs';

const SIZES = (process.env.BENCH_BROWSE_SIZES ?? '60,600').split(',').map(Number);
const PAGE = 30;
const ROUNDS = 5;
// The searches that each load the list anew to time its last page once more.
const SEARCHES = ['', 'gguf', 'GGUF', 'Gguf', 'gGUF'];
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
    // A driven view keeps the compositor for the driver's screenshots; this bench takes none and measures the
    // view as users get it.
    app = await AppSession.start({ home, display, env: { KESTRUNE_HF_URL: hub.url, KESTRUNE_BENCH_NO_COMPOSITOR: '1' } });
    await app.navigate('kestrune://app/models');
    await click(app, '//button[@role="tab" and normalize-space()="Browse"]');
    await waitFor(async () => (await app.execute(LOADED)) === PAGE, { what: 'the first page' });
    await sleep(2000);
    await app.command('POST', '/timeouts', { script: 300000 });

    const render = await app.executeAsync(`
      const [total, pageSize, searches, done] = arguments;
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
        // Page after page: the marker is scrolled into view to ask for the next page, and the list goes back to
        // its top in the same task as that page's cards come in, before the marker could be seen there (a
        // marker still in view when a page arrives asks for the next one at once).
        const scroller = document.querySelector('main');
        const nextPage = async () => {
          await waitUntil(() => marker()?.innerText === 'Scroll for more');
          const before = loaded();
          const arrived = new Promise((resolve) => {
            const watch = new MutationObserver(() => {
              if (loaded() === before) return;
              scroller.scrollTo(0, 0);
              watch.disconnect();
              resolve();
            });
            watch.observe(document.querySelector('[data-testid="model-count"]'), { childList: true, characterData: true, subtree: true });
          });
          marker().scrollIntoView();
          await arrived;
        };
        // The bare command's own time, while the page has nothing else to do.
        const bare = [];
        for (let i = 0; i < 5; i++) {
          await pause(50);
          const t = performance.now();
          await window.__kestrune.invoke('registry_search', { query: '', offset: total - pageSize });
          bare.push(performance.now() - t);
        }
        bare.sort((a, b) => a - b);
        // Each round searches anew (the fake hub ignores the word "gguf", so every one of these finds the
        // same models), loads all pages but the last, then times the last from the scroll that asks for it
        // to the frame after its cards are in.
        const input = document.querySelector('main input[placeholder^="Search GGUF models"]');
        const setText = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        const wholes = [];
        for (const words of searches) {
          if (input.value !== words) {
            setText.call(input, words);
            input.dispatchEvent(new Event('input', { bubbles: true }));
            input.form.requestSubmit();
            await waitUntil(() => loaded() === pageSize && marker()?.innerText === 'Scroll for more');
          }
          while (loaded() < total - pageSize) await nextPage();
          await waitUntil(() => marker()?.innerText === 'Scroll for more');
          await frame();
          const begin = performance.now();
          marker().scrollIntoView();
          await waitUntil(() => loaded() >= total);
          await frame();
          wholes.push(performance.now() - begin);
          scroller.scrollTo(0, 0);
          await frame();
        }
        done({ wholes, bare: bare[2] });
      })().catch((error) => done({ error: String(error) }));`, models, PAGE, SEARCHES);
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
    const wholes = result.render.wholes;
    console.log(`  last page, scroll to painted (${wholes.length} loads): ${wholes.map(fmt).join(', ')} (the bare registry_search: ${fmt(result.render.bare)})`);
    console.log(`  render after the last page: median ${fmt(Math.max(0, median(wholes) - result.render.bare))}, max ${fmt(Math.max(0, Math.max(...wholes) - result.render.bare))}`);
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
