// Lists and in-place panels from the keyboard: the conversation list is one Tab stop walked by the arrow
// keys, Home and End, so the message box is a few Tabs from a new chat however many conversations there are;
// on the Models page Escape closes a row's delete question and its details, giving the focus back to the
// row's menu button. A paste past what the box takes is cut, with a note under the box (pictures in both
// themes at 1280 x 900 and 900 x 650).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { installFakeLlama } from '../lib/fakePeers.mjs';
import { AppSession, freePort, useDisplay, waitFor } from '../lib/harness.mjs';
import { clickText, count, Keys, pressKeys } from '../lib/view.mjs';

const { tab: TAB, enter: ENTER, escape: ESCAPE, shift: SHIFT, f10: F10, home: HOME, end: END, control: CONTROL } = Keys;
const UP = '\uE013';
const DOWN = '\uE015';
const BOX = 'textarea[placeholder="Type a message..."]';
const ROWS = 'nav[aria-label="Conversations"] button[data-conversation]';

const focused = (app, css) => app.execute('return document.activeElement?.matches(arguments[0]) ?? false', css);
const focusedText = (app) => app.execute('return document.activeElement?.textContent.trim() ?? ""');

async function setTheme(app, theme) {
  await app.execute(`localStorage.setItem('kestrune-theme', arguments[0]); document.documentElement.dataset.theme = arguments[0];`, theme);
}

async function check(reply) {
  assert.equal(reply.ok, true, reply.error);
  return reply.value;
}

describe('lists and panels from the keyboard', () => {
  const env = useDisplay({ before, after });
  let app;
  let titles;

  before(async () => {
    const home = await env.home();
    installFakeLlama(home, { port: await freePort(), script: { chat: [] } });
    app = await AppSession.start({ home, display: env.display });
    await check(await app.invoke('server_start', { modelName: 'tiny.gguf' }));
    titles = [];
    for (let i = 1; i <= 12; i += 1) {
      const made = await check(await app.invoke('create_conversation', { model: 'tiny.gguf', systemPrompt: '' }));
      await check(await app.invoke('update_conversation_title', { id: made.id, title: `Topic ${i}` }));
    }
    titles = (await check(await app.invoke('list_conversations', {}))).map((c) => c.title);
    await app.navigate('kestrune://app/chat');
    await waitFor(async () => (await count(app, ROWS)) > 0, { what: 'the conversation list' });
  });
  after(async () => {
    if (app) {
      await app.invoke('server_stop', {}).catch(() => {});
      await app.stop();
    }
  });

  it('walks the conversation list by arrows, Home and End as one Tab stop', async () => {
    // One row only is a Tab stop: the open conversation's.
    assert.equal(await app.execute(`return [...document.querySelectorAll(arguments[0])].filter((b) => b.tabIndex === 0).length`, ROWS), 1);
    await clickText(app, '+ New Chat');
    await waitFor(() => focused(app, `${ROWS}[aria-current="true"]`), { what: 'the focus on the new row' });
    titles = (await check(await app.invoke('list_conversations', {}))).map((c) => c.title);

    // A table of key presses and the row that has the focus after each.
    const walk = [
      [DOWN, 1],
      [DOWN, 2],
      [UP, 1],
      [END, titles.length - 1],
      [DOWN, titles.length - 1],
      [HOME, 0],
      [UP, 0],
      [DOWN, 1],
    ];
    for (const [key, row] of walk) {
      await pressKeys(app, key);
      await waitFor(async () => (await focusedText(app)) === titles[row], { what: `the focus on "${titles[row]}"` });
    }
    // Enter opens the focused conversation; its menu still opens by Shift+F10 and gives the focus back.
    await pressKeys(app, ENTER);
    await waitFor(() => app.execute(`return document.querySelector('${ROWS}[aria-current="true"]')?.textContent === arguments[0]`, titles[1]), {
      what: 'the second conversation open',
    });
    await pressKeys(app, [SHIFT, F10]);
    await waitFor(() => focused(app, '[role="menuitem"]'), { what: 'the menu' });
    await pressKeys(app, ESCAPE);
    await waitFor(async () => (await focusedText(app)) === titles[1], { what: 'the focus back on the row' });

    // One Tab leaves the list; the message box is a few Tabs further, not one per conversation.
    await pressKeys(app, TAB);
    assert.equal(await app.execute('return !!document.activeElement?.closest(\'nav[aria-label="Conversations"]\')'), false);
    let presses = 1;
    while (!(await focused(app, BOX)) && presses < titles.length) {
      await pressKeys(app, TAB);
      presses += 1;
    }
    assert.ok(presses <= 4, `the message box took ${presses} presses of Tab from the list`);
  });

  it('cuts a paste past what the box takes, with a note under the box', async () => {
    const box = await waitFor(async () => ((await count(app, `${BOX}:not([disabled])`)) === 1 ? true : undefined), { what: 'the message box' });
    assert.ok(box);
    // A real paste through the clipboard: Ctrl+C on a word typed in the box hands the clipboard 9 MiB of
    // text; Ctrl+V then puts it in place of that word.
    await app.execute(`document.querySelector(arguments[0]).focus()`, BOX);
    await pressKeys(app, 'w');
    await app.execute(`
      const text = 'paste me '.repeat(1048576) + 'END';
      document.addEventListener('copy', (event) => { event.clipboardData.setData('text/plain', text); event.preventDefault(); }, { once: true });
      document.querySelector(arguments[0]).select();`, BOX);
    await pressKeys(app, [CONTROL, 'c']);
    await pressKeys(app, [CONTROL, 'v']);
    const note = await waitFor(() => app.execute('return document.querySelector(\'[data-testid="paste-note"]\')?.textContent || false'), { what: 'the note', timeout: 60000 });
    const kept = await app.execute(`return new TextEncoder().encode(document.querySelector(arguments[0]).value).length`, BOX);
    assert.equal(kept, 256 * 1024, note);
    const [keptCount, totalCount] = [...note.matchAll(/\d[\d,.\s]*\d/g)].map((m) => Number(m[0].replace(/\D/g, '')));
    assert.deepEqual([keptCount, totalCount], [262144, 9437187]);
    assert.match(note, /^Pasted text cut to .* characters: the message box takes at most 256 KiB\.$/);
    for (const [width, height] of [[1280, 900], [900, 650]]) {
      await app.resizeViewport(width, height);
      await app.settle();
      for (const theme of ['dark', 'light']) {
        await setTheme(app, theme);
        await app.screenshot(`paste-note-${theme}-${width}x${height}`);
      }
    }
    await setTheme(app, 'dark');
    // The box is emptied by hand: nothing of it is sent.
    await app.execute(`const box = document.querySelector(arguments[0]); box.select();`, BOX);
    await pressKeys(app, '\uE003');
    await waitFor(async () => (await count(app, '[data-testid="paste-note"]')) === 0, { what: 'the note to go' });
  });

  it('closes the Models delete question and details by Escape, the focus back on the menu button', async () => {
    await app.navigate('kestrune://app/models');
    const kebab = 'button[aria-label="Actions for tiny.gguf"]';
    await waitFor(async () => (await count(app, kebab)) === 1, { what: 'the model row' });
    // [the keys that reach the menu entry from the first one, the panel it opens]
    for (const [keys, panel] of [[[END], 'delete-confirm'], [[], 'model-details']]) {
      await app.execute('document.querySelector(arguments[0]).focus()', kebab);
      await pressKeys(app, ENTER);
      await waitFor(() => focused(app, '[role="menuitem"]'), { what: 'the menu' });
      for (const key of keys) await pressKeys(app, key);
      await pressKeys(app, ENTER);
      await waitFor(async () => (await count(app, `[data-testid="${panel}"]`)) === 1, { what: panel });
      if (panel === 'delete-confirm') {
        for (const [width, height] of [[1280, 900], [900, 650]]) {
          await app.resizeViewport(width, height);
          for (const theme of ['dark', 'light']) {
            await setTheme(app, theme);
            await app.screenshot(`models-delete-question-${theme}-${width}x${height}`);
          }
        }
        await setTheme(app, 'dark');
        // Into the question, then Escape from there.
        await pressKeys(app, TAB);
      }
      await pressKeys(app, ESCAPE);
      await waitFor(async () => (await count(app, `[data-testid="${panel}"]`)) === 0, { what: `${panel} to close` });
      await waitFor(() => focused(app, kebab), { what: 'the focus back on the menu button' });
    }
    // Nothing was deleted.
    const models = await check(await app.invoke('list_local_models', {}));
    assert.deepEqual(models.map((m) => m.name), ['tiny.gguf']);
  });
});
