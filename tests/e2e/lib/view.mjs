// Finding, reading and pressing things by what the user sees.
import assert from 'node:assert/strict';

import { waitFor } from './harness.mjs';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

function xpathLiteral(text) {
  if (!text.includes('"')) return `"${text}"`;
  if (!text.includes("'")) return `'${text}'`;
  return `concat(${text.split('"').map((part) => `"${part}"`).join(`, '"', `)})`;
}

// The first enabled element `tag` whose whole visible text is `text` (with `part`, that holds an element
// whose whole text is `text`, such as a card's title).
export async function findEnabled(app, text, { tag = 'button', part = false, timeout = 30000 } = {}) {
  const same = `normalize-space(.)=${xpathLiteral(text)}`;
  const xpath = part ? `//${tag}[.//*[${same}]]` : `//${tag}[${same}]`;
  return waitFor(
    async () => {
      const found = await app.command('POST', '/elements', { using: 'xpath', value: xpath });
      for (const entry of found) {
        const id = entry[ELEMENT_KEY];
        if (await app.command('GET', `/element/${id}/enabled`)) return id;
      }
      return undefined;
    },
    { timeout, what: `an enabled ${tag} "${text}"` },
  );
}

// Long lists draw only the rows near the view and settle their heights as rows are measured, so a row can
// move or be drawn again between being found and being clicked; like a person, aim again (`find` gives the
// element's id) when the click hit something else.
export async function clickFound(app, find) {
  for (let attempt = 1; ; attempt++) {
    const id = await find();
    try {
      await app.command('POST', `/element/${id}/click`, {});
      return;
    } catch (error) {
      if (attempt >= 5 || !/click intercepted|stale element/.test(error.message)) throw error;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  }
}

export async function clickText(app, text, options) {
  await clickFound(app, () => findEnabled(app, text, options));
}

// Clicks "+ New Chat" and waits until the new conversation is the one shown: until then the page still shows
// the one before, whose message box takes what is typed.
export async function newChat(app) {
  const ids = async () => (await app.invoke('list_conversations', {})).value.map((c) => c.id);
  const before = new Set(await ids());
  await clickText(app, '+ New Chat');
  const id = await waitFor(async () => (await ids()).find((c) => !before.has(c)), { what: 'the new conversation' });
  await waitFor(() => app.execute('return localStorage.getItem("kestrune-chat-open") === arguments[0]', id), { what: 'the new conversation shown' });
  await waitFor(() => app.execute('return document.querySelector("main")?.innerText.includes("Start a conversation")'), { what: 'its empty view' });
  return id;
}

// How many elements match the CSS selector now.
export async function count(app, css) {
  return (await app.command('POST', '/elements', { using: 'css selector', value: css })).length;
}

// The text the page shows inside the element, also where a box clips it.
export async function shownText(app, css) {
  await app.find(css);
  return app.execute('return document.querySelector(arguments[0]).innerText.trim()', css);
}

// Waits until the element's shown text satisfies `accept` and returns the text.
export async function waitForShownText(app, css, accept, { timeout = 30000 } = {}) {
  let last = '';
  try {
    return await waitFor(
      async () => {
        last = await shownText(app, css);
        return accept(last) ? last : undefined;
      },
      { timeout, what: `text of ${css}` },
    );
  } catch (error) {
    error.message += ` (last text: ${JSON.stringify(last)})`;
    throw error;
  }
}

// WebDriver's codes of keys that type no character.
export const Keys = {
  control: '\uE009',
  shift: '\uE008',
  tab: '\uE004',
  enter: '\uE007',
  escape: '\uE00C',
  pageUp: '\uE00E',
  pageDown: '\uE00F',
  end: '\uE010',
  home: '\uE011',
  f10: '\uE03A',
};

// Presses keys on the focused element as a person does, through WebDriver actions: each argument is one key,
// or a list of keys held down together (a chord such as [Keys.control, 'a']).
export async function pressKeys(app, ...presses) {
  const actions = [];
  for (const press of presses) {
    const chord = Array.isArray(press) ? press : [press];
    for (const key of chord) actions.push({ type: 'keyDown', value: key });
    for (const key of [...chord].reverse()) actions.push({ type: 'keyUp', value: key });
  }
  await app.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await app.command('DELETE', '/actions');
}

// Waits until the element's scroll offset has not changed for half a second (a key's glide has ended) and
// returns it with the scroller's heights.
export async function settledScroll(app, css, { timeout = 15000 } = {}) {
  let last;
  let since = Date.now();
  return waitFor(
    async () => {
      const now = await app.execute(
        'const e = document.querySelector(arguments[0]); return { top: e.scrollTop, height: e.scrollHeight, view: e.clientHeight }',
        css,
      );
      if (!last || now.top !== last.top || now.height !== last.height) {
        last = now;
        since = Date.now();
        return undefined;
      }
      return Date.now() - since >= 500 ? now : undefined;
    },
    { timeout, interval: 100, what: `the scroll of ${css} to settle` },
  );
}

// The page runs a script at once and a command still gets its answer.
export async function assertAnswering(app) {
  const started = Date.now();
  assert.equal(await app.execute('return 1 + 1'), 2);
  assert.ok(Date.now() - started < 5000, `the page took ${Date.now() - started} ms to answer`);
  assert.equal((await app.invoke('list_conversations', {})).ok, true);
}

// The screen as it is, in both themes at both window sizes (tests/e2e/artifacts/<name>-<theme>-<w>x<h>.png);
// then back to the window's own size, dark.
export async function pictureEverywhere(app, name) {
  const setTheme = (theme) => app.execute(`document.documentElement.dataset.theme = '${theme}'`);
  const own = await app.execute('return window.innerWidth');
  for (const [width, height] of [
    [1280, 900],
    [900, 650],
  ]) {
    await app.command('POST', '/window/rect', { width, height });
    for (const theme of ['dark', 'light']) {
      await setTheme(theme);
      await app.screenshot(`${name}-${theme}-${width}x${height}`);
    }
  }
  await app.command('POST', '/window/rect', { width: 1200, height: 800 });
  await setTheme('dark');
  // waitFor takes null for an answer: only true ends the wait.
  await waitFor(async () => (await app.execute('return window.innerWidth === arguments[0]', own)) || undefined, {
    what: 'the page back at its own width',
  });
  await app.settle();
}
