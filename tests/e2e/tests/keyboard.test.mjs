// The window driven from the keyboard, as a person without a mouse does, and at small window sizes: cards
// reached by Tab and opened by Enter, Tab kept inside the setup wizard and the MCP install wizard, Escape
// closing the latter, the focus on the next step's first control after a wizard step, the focus back in the
// message box when a reply ends, a conversation deleted through its menu opened by Shift+F10; the chat with a
// download running, nothing under the download card, in both themes at 800 x 600 and 1280 x 900; the chat
// history scrolled by keys pressed with the focus on no control; the focus kept through Start Server.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { startFakeHub } from '../lib/fakeHub.mjs';
import { installFakeLlama, startFakeRegistry } from '../lib/fakePeers.mjs';
import { AppSession, freePort, useDisplay, waitFor } from '../lib/harness.mjs';
import { clickText, count, Keys, pressKeys } from '../lib/view.mjs';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';
const { tab: TAB, enter: ENTER, escape: ESCAPE, shift: SHIFT, f10: F10, home: HOME, pageUp: PAGE_UP, end: END } = Keys;
const REPLY = 'Hello from the fake server.';

const chunk = (delta, finish = null) => ({ choices: [{ index: 0, delta, finish_reason: finish }] });

// The fake llama-server installed with a model, answering one streamed reply and the title request.
function prepareChat(home, port) {
  const reply = {
    status: 200,
    sse: [...['Hello ', 'from ', 'the ', 'fake ', 'server.'].map((content) => ({ data: chunk({ content }), delay_ms: 150 })), { data: chunk({}, 'stop') }, { data: '[DONE]' }],
  };
  const title = { status: 200, json: { choices: [{ index: 0, message: { role: 'assistant', content: '"Greeting"' }, finish_reason: 'stop' }] } };
  installFakeLlama(home, { port, script: { chat_rules: [{ contains: "Summarize the user's message", response: title }], chat: [reply] } });
}

// The registry with one server of one npm package.
const registryScript = {
  pages: {
    '': {
      servers: [
        {
          server: {
            name: 'io.github.modelcontextprotocol/server-memory',
            title: 'Memory',
            description: 'Knowledge graph memory kept in a local file',
            version: '1.0.0',
            packages: [{ registryType: 'npm', identifier: '@modelcontextprotocol/server-memory', version: '1.0.0', transport: { type: 'stdio' } }],
          },
        },
      ],
      metadata: {},
    },
  },
  npm: {},
};

async function findAll(app, using, value) {
  return (await app.command('POST', '/elements', { using, value })).map((e) => e[ELEMENT_KEY]);
}
async function clickCss(app, css) {
  const id = await waitFor(async () => (await findAll(app, 'css selector', css))[0], { what: css });
  await app.command('POST', `/element/${id}/click`, {});
}
const focused = (app, css) => app.execute('return document.activeElement?.matches(arguments[0]) ?? false', css);
const shown = (app, text) => app.execute('return document.body.innerText.includes(arguments[0])', text);

// Where the focus is: "body" when nothing holds it, else the focused element's tag, text and label.
const focusWhere = (app) =>
  app.execute(`const a = document.activeElement;
    return !a || a === document.body ? 'body' : \`\${a.tagName} \${a.textContent.trim().slice(0, 40)} \${a.getAttribute('aria-label') ?? ''}\`;`);

// Presses Tab until the focus is on an element matching the selector.
async function tabTo(app, css, limit = 60) {
  for (let i = 0; i < limit; i += 1) {
    await pressKeys(app, TAB);
    if (await focused(app, css)) return;
  }
  throw new Error(`${limit} presses of Tab never reached ${css}`);
}

// Presses Tab until the focus is on an element showing exactly the text.
async function tabToText(app, text, limit = 30) {
  for (let i = 0; i < limit; i += 1) {
    await pressKeys(app, TAB);
    if (await app.execute('return document.activeElement?.textContent.trim() === arguments[0]', text)) return;
  }
  throw new Error(`${limit} presses of Tab never reached "${text}"`);
}

async function setTheme(app, theme) {
  await app.execute(`localStorage.setItem('kestrune-theme', arguments[0]); document.documentElement.dataset.theme = arguments[0];`, theme);
}

describe('the keyboard and small windows', () => {
  const env = useDisplay({ before, after });

  describe('a first run', () => {
    let app;
    before(async () => {
      app = await AppSession.start({ home: await env.home(), display: env.display, setupComplete: false });
    });
    after(async () => {
      if (app) await app.stop();
    });

    it('keeps Tab inside the setup wizard', async () => {
      await app.waitForText('[data-testid="setup-wizard"]', (t) => t.includes('Get Started'));
      const stops = [];
      for (let i = 0; i < 12; i += 1) {
        await pressKeys(app, TAB);
        stops.push(await app.execute('const a = document.activeElement; return a && a.closest("[data-testid=\\"setup-wizard\\"]") ? a.textContent.trim() : `outside: ${a?.outerHTML.slice(0, 80)}`'));
      }
      assert.ok(stops.every((stop) => !stop.startsWith('outside')), stops.join(' | '));
      for (let i = 0; i < 4; i += 1) {
        await pressKeys(app, [SHIFT, TAB]);
        const where = await app.execute('const a = document.activeElement; return a?.closest("[data-testid=\\"setup-wizard\\"]") ? "inside" : a?.outerHTML.slice(0, 80)');
        assert.equal(where, 'inside', `Shift+Tab ${i + 1} left the wizard`);
      }
    });

    it("puts the focus on the next step's first control after each step's button", async () => {
      await app.waitForText('[data-testid="setup-wizard"]', (t) => t.includes('Get Started'));
      await tabToText(app, 'Get Started');
      await pressKeys(app, ENTER);
      await waitFor(async () => (await app.execute('return document.querySelector("[data-testid=setup-wizard]").dataset.step')) === 'usecase', { what: 'the use case step' });
      // The first choice has the focus, so Enter picks it.
      await waitFor(() => app.execute('return document.activeElement?.closest("[data-testid=setup-wizard] button:not([data-wizard-back])") != null'), { what: 'the focus on a control of the step' });
      const choice = await focusWhere(app);
      assert.notEqual(choice, 'body');
      assert.doesNotMatch(choice, /^BUTTON (Back|Next)/);
      await pressKeys(app, ENTER);
      await tabToText(app, 'Next');
      await pressKeys(app, ENTER);
      await waitFor(async () => (await app.execute('return document.querySelector("[data-testid=setup-wizard]").dataset.step')) === 'model', { what: 'the model step' });
      await waitFor(() => app.execute('return document.activeElement?.closest("[data-testid=setup-wizard] button:not([data-wizard-back])") != null'), { what: 'the focus on the model step' });
    });
  });

  describe('a set-up window', () => {
    let app;
    let hub;
    let registry;

    before(async () => {
      const home = await env.home();
      prepareChat(home, await freePort());
      // The download runs long enough to be seen on the chat page: 4 KiB pieces 3 s apart.
      hub = await startFakeHub({ generate: 4, paceMs: 3000, chunk: 4096 });
      registry = await startFakeRegistry(home, registryScript);
      app = await AppSession.start({
        home,
        display: env.display,
        env: { KESTRUNE_HF_URL: hub.url, KESTRUNE_MCP_REGISTRY_URL: registry.url, KESTRUNE_NPM_API_URL: registry.url },
      });
      assert.deepEqual(await app.invoke('server_start', { modelName: 'tiny.gguf' }), { ok: true, value: null });
      const added = await app.invoke('add_mcp_server', { name: 'files', command: process.execPath, args: ['--version'], env: {} });
      assert.equal(added.ok, true, added.error);
      await app.navigate('kestrune://app/chat');
    });
    after(async () => {
      if (app) {
        await app.invoke('server_stop', {}).catch(() => {});
        await app.stop();
      }
      if (hub) await hub.stop();
      if (registry) registry.stop();
    });

    it('puts the focus on the new conversation, then back in the message box when the reply ends', async () => {
      await app.waitForText('main', (t) => t.includes('Create a new chat or select an existing one'));
      await clickText(app, '+ New Chat');
      await waitFor(() => focused(app, 'nav[aria-label="Conversations"] button[aria-current="true"]'), { what: 'the focus on the new row' });

      const box = await waitFor(async () => (await findAll(app, 'css selector', 'textarea[placeholder="Type a message..."]'))[0], { what: 'the box' });
      await app.command('POST', `/element/${box}/value`, { text: `Hello${ENTER}` });
      await waitFor(() => shown(app, REPLY), { what: 'the reply' });
      await waitFor(() => focused(app, 'textarea[placeholder="Type a message..."]:not([disabled])'), { what: 'the focus back in the box' });
      // The next key typed lands in the box.
      await pressKeys(app, 'o', 'k');
      assert.equal(await app.execute('return document.querySelector("textarea").value'), 'ok');
    });

    it('opens a Browse card by Enter and pulls a file; the chat beside the download has nothing under the card', async () => {
      await clickCss(app, 'nav a[href="/models"]');
      await clickText(app, 'Browse');
      await waitFor(async () => (await count(app, '[data-testid="hf-model-card"]')) > 0, { what: 'the cards' });
      await tabTo(app, '[data-testid="hf-model-card"]');
      assert.equal(await app.execute('return document.activeElement.getAttribute("aria-expanded")'), 'false');
      // The ring shows where the focus is.
      assert.notEqual(await app.execute('return getComputedStyle(document.activeElement).boxShadow'), 'none');
      await app.screenshot('keyboard-browse-card-focused');
      await pressKeys(app, ENTER);
      await waitFor(() => shown(app, 'Available Variants'), { what: 'the variants' });
      assert.equal(await app.execute('return document.activeElement.getAttribute("aria-expanded")'), 'true');

      // The whole file name shows, wrapped where it has to be.
      await waitFor(async () => (await count(app, '[data-testid="variant"]')) > 0, { what: 'a variant' });
      const cut = await app.execute(`return [...document.querySelectorAll('[data-testid="variant"] span[title]')].filter((s) => s.scrollWidth > s.clientWidth).length`);
      assert.equal(cut, 0);
      for (const [width, height] of [[900, 650], [1280, 900]]) {
        await app.resizeViewport(width, height);
        await app.settle();
        await app.screenshot(`keyboard-browse-card-open-${width}x${height}`);
      }
      await clickCss(app, '[data-testid="variant"] button');
      await waitFor(async () => (await count(app, '[data-testid="download-progress"]')) === 1, { what: 'the download card' });

      await clickCss(app, 'nav a[href="/chat"]');
      await waitFor(async () => (await count(app, 'textarea[placeholder="Type a message..."]')) === 1, { what: 'the chat' });
      const [ownWidth, ownHeight] = await app.execute('return [window.innerWidth, window.innerHeight]');
      for (const [width, height] of [[720, 540], [800, 600], [900, 650], [1280, 900]]) {
        await app.resizeViewport(width, height);
        await app.settle();
        const geometry = await app.execute(`
          const rect = (e) => e.getBoundingClientRect();
          const card = rect(document.querySelector('[data-testid="download-progress"]'));
          const send = rect([...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Send'));
          const box = rect(document.querySelector('textarea[placeholder="Type a message..."]'));
          return { card: [card.left, card.top], send: [send.right, send.bottom], box: box.width };`);
        const [cardLeft, cardTop] = geometry.card;
        const [sendRight, sendBottom] = geometry.send;
        assert.ok(sendBottom <= cardTop || sendRight <= cardLeft, `at ${width}x${height} Send (${geometry.send}) is under the card (${geometry.card})`);
        assert.ok(geometry.box >= 320, `at ${width}x${height} the message box is ${geometry.box} px wide`);
        for (const theme of ['dark', 'light']) {
          await setTheme(app, theme);
          await app.screenshot(`keyboard-chat-download-${theme}-${width}x${height}`);
        }
        await setTheme(app, 'dark');
      }
      // Unfolded in the small window, the conversation list comes over the conversation and takes the focus.
      await app.resizeViewport(800, 600);
      await app.settle();
      await waitFor(() => app.execute('return document.querySelector("button[aria-label=Conversations]")?.getClientRects().length > 0'), { what: 'the list button' });
      await clickCss(app, 'button[aria-label="Conversations"]');
      await waitFor(() => focused(app, 'nav[aria-label="Conversations"] button[aria-current="true"]'), { what: 'the focus on the open conversation' });
      await app.screenshot('keyboard-chat-list-unfolded-800x600');
      await pressKeys(app, ESCAPE);
      await waitFor(async () => (await app.execute('return getComputedStyle(document.querySelector("aside[aria-label=\\"Conversation list\\"]")).display')) === 'none', {
        what: 'the list to fold',
      });
      await app.resizeViewport(ownWidth, ownHeight);
    });

    it('deletes a conversation through its menu opened by Shift+F10', async () => {
      await clickCss(app, 'nav[aria-label="Conversations"] button[aria-current="true"]');
      await pressKeys(app, [SHIFT, F10]);
      await waitFor(() => focused(app, '[role="menuitem"]'), { what: 'the menu' });
      assert.equal(await app.execute('return document.activeElement.textContent'), 'Delete');
      await pressKeys(app, ENTER);
      await waitFor(async () => (await app.invoke('list_conversations', {})).value.length === 0, { what: 'the conversation to go' });
    });

    it('opens an MCP server card by Enter, and its menu by the keyboard', async () => {
      await clickCss(app, 'nav a[href="/mcp"]');
      await clickText(app, '+ Add Server');
      // The form's first field has the focus.
      await waitFor(() => focused(app, 'input[placeholder="e.g. filesystem"]'), { what: 'the focus in the form' });
      await clickText(app, '+ Add variable');
      await waitFor(() => focused(app, 'input[placeholder="KEY"]'), { what: 'the focus in the new variable' });
      await pressKeys(app, 'A');
      assert.equal(await app.execute('return document.querySelector("input[placeholder=KEY]").value'), 'A');
      await clickText(app, 'Cancel');

      await tabTo(app, '[data-testid="mcp-server-card"]');
      await pressKeys(app, ENTER);
      await waitFor(async () => (await app.execute('return document.activeElement.getAttribute("aria-expanded")')) === 'true', { what: 'the card to open' });
      await waitFor(() => shown(app, 'Start the server to discover tools'), { what: 'the tool tester' });
      await app.screenshot('keyboard-mcp-card-open');
      await pressKeys(app, [SHIFT, F10]);
      await waitFor(() => focused(app, '[role="menuitem"]'), { what: 'the menu' });
      assert.equal(await app.execute('return document.activeElement.textContent'), 'Start');
      await app.screenshot('keyboard-mcp-card-menu');
      await pressKeys(app, ESCAPE);
      await waitFor(async () => (await count(app, '[role="menu"]')) === 0, { what: 'the menu to close' });
      assert.equal(await focused(app, '[data-testid="mcp-server-card"]'), true);
    });

    it('opens a registry card by Enter; the install wizard keeps Tab and closes on Escape', async () => {
      await clickText(app, 'Browse');
      await tabTo(app, '[data-testid="registry-server-card"]');
      await pressKeys(app, ENTER);
      await waitFor(() => shown(app, 'Setup with Wizard'), { what: 'the card to open' });
      await tabToText(app, 'Setup with Wizard');
      await pressKeys(app, ENTER);
      await waitFor(() => shown(app, 'Step 1 of'), { what: 'the wizard' });
      for (let i = 0; i < 8; i += 1) {
        await pressKeys(app, TAB);
        assert.equal(await app.execute('return !!document.activeElement?.closest("[role=dialog]")'), true, `Tab ${i + 1} left the wizard`);
      }
      await pressKeys(app, ESCAPE);
      await waitFor(async () => (await count(app, '[role="dialog"]')) === 0, { what: 'the wizard to close' });
    });

    it('scrolls the chat history back to its first message by keys pressed with the focus on no control', async () => {
      const conversation = (await app.invoke('create_conversation', { model: 'tiny.gguf', systemPrompt: '' })).value;
      const long = 'A line of the talk that takes room. '.repeat(8);
      for (let i = 1; i <= 40; i += 1) {
        const saved = await app.invoke('save_message', { conversationId: conversation.id, role: i % 2 ? 'user' : 'assistant', content: `Message ${i}. ${long}` });
        assert.equal(saved.ok, true, saved.error);
      }
      // Loaded anew, the page lists the conversation made behind its back.
      await app.navigate('kestrune://app/chat');
      await clickCss(app, 'nav[aria-label="Conversations"] button');
      await waitFor(() => shown(app, 'Message 40.'), { what: 'the conversation' });
      const top = () => app.execute('return document.querySelector("[data-testid=conversation-scroll]").scrollTop');
      await waitFor(async () => (await top()) > 0, { what: 'the history opened down at its latest' });
      await app.execute('document.activeElement?.blur()');
      assert.equal(await focusWhere(app), 'body');

      // PageUp moves the history up at once; Home, pressed until the earlier messages are drawn, reaches the first.
      const before = await top();
      await pressKeys(app, PAGE_UP);
      await waitFor(async () => (await top()) < before, { what: 'PageUp to scroll the history' });
      assert.match(await focusWhere(app), /Chat history$/);
      await app.execute('document.activeElement?.blur()');
      const firstInView = () =>
        app.execute(`const view = document.querySelector('[data-testid="conversation-scroll"]').getBoundingClientRect();
          const first = [...document.querySelectorAll('[data-testid="conversation"] *')].find((e) => e.childElementCount === 0 && e.textContent.startsWith('Message 1. '));
          if (!first) return false;
          const box = first.getBoundingClientRect();
          return box.top >= view.top - 1 && box.top < view.bottom;`);
      await waitFor(
        async () => {
          if (await firstInView()) return true;
          await pressKeys(app, HOME);
          return false;
        },
        { what: 'the first message in view', interval: 300 },
      );
      // The history holding the focus shows its ring.
      const [ownWidth, ownHeight] = await app.execute('return [window.innerWidth, window.innerHeight]');
      for (const [width, height] of [[1280, 900], [900, 650]]) {
        await app.resizeViewport(width, height);
        await app.settle();
        for (const theme of ['dark', 'light']) {
          await setTheme(app, theme);
          await app.screenshot(`keyboard-chat-history-home-${theme}-${width}x${height}`);
        }
      }
      await setTheme(app, 'dark');
      await app.resizeViewport(ownWidth, ownHeight);
      // End goes back down to the latest.
      await pressKeys(app, END);
      await waitFor(() => app.execute('const e = document.querySelector("[data-testid=conversation-scroll]"); return e.scrollHeight - e.scrollTop - e.clientHeight < 2'), { what: 'the end' });
      assert.equal((await app.invoke('delete_conversation', { id: conversation.id })).ok, true);
    });

    it('keeps the focus on the server button through Start Server, where the next key unloads', async () => {
      assert.equal((await app.invoke('server_stop', {})).ok, true);
      await clickCss(app, 'nav a[href="/server"]');
      await waitFor(() => app.execute('return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Start Server")'), { what: 'Start Server' });
      await tabToText(app, 'Start Server', 80);
      await pressKeys(app, ENTER);
      await waitFor(async () => (await focusWhere(app)).startsWith('BUTTON Unload'), { what: 'the focus on Unload', timeout: 30000 });
      await pressKeys(app, ENTER);
      await waitFor(async () => (await focusWhere(app)).startsWith('BUTTON Start Server'), { what: 'the focus back on Start Server', timeout: 30000 });
    });
  });
});
