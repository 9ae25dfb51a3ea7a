// The chat page in the real window, against the fake llama-server and a real MCP server: a streamed reply
// that is saved and titled, a tool round, Markdown from the model that must not reach outside, the
// conversation across a reload, and deleting the active conversation.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { installFakeLlama } from '../lib/fakePeers.mjs';
import { AppSession, freePort, repoRoot, sleep, useDisplay, waitFor } from '../lib/harness.mjs';
import { clickText, count, newChat, pictureEverywhere } from '../lib/view.mjs';

const everythingServer = path.join(repoRoot, 'tests/mcp-peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js');
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';
const ENTER = '\uE007';
const PAGE_UP = '\uE00E';
const END = '\uE010';
const SHIFT = '\uE008';
const CONTROL = '\uE009';
const HOME = '\uE011';

const answer = (content) => ({ status: 200, json: { choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }] } });
// What llama-server answers a request longer than its context size.
const overflow = {
  error: {
    code: 400,
    message: 'request (5012 tokens) exceeds the available context size (4096 tokens), try increasing it',
    type: 'exceed_context_size_error',
    n_prompt_tokens: 5012,
    n_ctx: 4096,
  },
};
// Paragraphs of the long story, streamed 40 ms apart: a loaded machine has seconds to bring the view to rest
// before the story ends.
const STORY_PARAGRAPHS = 400;
const chunk = (delta, finish = null) => ({ choices: [{ index: 0, delta, finish_reason: finish }] });
// `holdMs`: the pause before the last piece, so that what came before it can be seen on its own.
const streamOf = (pieces, { delayMs = 30, holdMs = delayMs, lastDelayMs = 0, headDelayMs = 0 } = {}) => ({
  status: 200,
  delay_ms: headDelayMs,
  sse: [
    ...pieces.map((content, i) => ({ data: chunk({ content }), delay_ms: i === pieces.length - 1 ? holdMs : delayMs })),
    { data: chunk({}, 'stop'), delay_ms: lastDelayMs },
    { data: '[DONE]' },
  ],
});

// The calls a round runs at most; the model hears the rest were not run.
const CALLS_RUN = 64;
const NOT_RUN = 'Not run: the model asked for more than 64 tool calls at once; only the first 64 were run.';
const MANY_CALLS = 100;
function manyToolCalls(count) {
  const calls = Array.from({ length: count }, (_, i) => ({ index: i, id: `c${i}`, type: 'function', function: { name: `lookup_${i}`, arguments: '{}' } }));
  return { status: 200, sse: [{ data: chunk({ tool_calls: calls }) }, { data: chunk({}, 'tool_calls') }, { data: '[DONE]' }] };
}

function markdownReply(port) {
  return [
    'Here is a table:\n\n',
    '| Tool | Result |\n|---|---|\n| echo | kestrune says hi |\n\n',
    '```python\ndef greet():\n    return "hi"\n```\n\n',
    'Raw <b>bold</b> stays text, [run me](javascript:alert(1)) is not a link, ',
    `and ![tracker](http://127.0.0.1:${port}/remote-image.png) is not loaded.`,
  ];
}

// A data folder with the fake llama-server installed, a model, a free port and the scripted answers.
function prepareHome(home, port) {
  const script = {
    chat_rules: [
      {
        contains: ['You are a prompt optimizer', 'make this clearer'],
        response: { status: 503, json: { error: { code: 503, message: 'Loading model', type: 'unavailable_error' } } },
      },
      { contains: "Summarize the user's message", response: answer('"Greeting Chat"') },
      { contains: 'You are a prompt optimizer', response: answer('Explain what causes the tides on Earth.') },
      // Held back, so the user can go to another page before it fails.
      { contains: 'everything we said', response: { status: 400, delay_ms: 2500, json: overflow } },
      {
        contains: 'a long story',
        response: streamOf([...Array.from({ length: STORY_PARAGRAPHS }, (_, i) => `Paragraph ${i} of the story, with a few words in it.\n\n`), 'The end of the story.'], {
          delayMs: 40,
        }),
      },
      // A reply asking for more tool calls than a round runs; the round after them is held back while its
      // cards are looked at.
      { contains: ['"role":"tool"', 'call many tools'], response: streamOf(['Looked them all up.'], { headDelayMs: 40000 }) },
      { contains: 'call many tools', response: manyToolCalls(MANY_CALLS) },
      // The round after the tool ran: held back a moment so the finished card can be seen, then Markdown.
      { contains: '"role":"tool"', response: streamOf(markdownReply(port), { headDelayMs: 2500, lastDelayMs: 4000 }) },
      {
        contains: 'Please echo',
        response: {
          status: 200,
          sse: [
            { data: chunk({ tool_calls: [{ index: 0, id: 'c1', type: 'function', function: { name: 'echo', arguments: '' } }] }) },
            { data: chunk({ tool_calls: [{ index: 0, function: { arguments: '{"message":"kestrune says hi"}' } }] }) },
            { data: chunk({}, 'tool_calls') },
            { data: '[DONE]' },
          ],
        },
      },
    ],
    chat: [streamOf(['Hello ', 'from ', 'the ', 'fake ', 'server.'], { delayMs: 150, holdMs: 5000 })],
  };
  return installFakeLlama(home, { port, script });
}

function requestsSeen(recordFile) {
  if (!fs.existsSync(recordFile)) return [];
  return fs
    .readFileSync(recordFile, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line))
    .filter((entry) => entry.event === 'request');
}

// Elements by what the user sees.
async function findAll(app, xpath) {
  const found = await app.command('POST', '/elements', { using: 'xpath', value: xpath });
  return found.map((element) => element[ELEMENT_KEY]);
}
async function find(app, xpath, what = xpath) {
  return waitFor(async () => (await findAll(app, xpath))[0], { what });
}
const button = (label) => `//button[normalize-space()=${JSON.stringify(label)}]`;
async function click(app, xpath) {
  const id = await find(app, xpath);
  await app.command('POST', `/element/${id}/click`, {});
}
async function type(app, text) {
  const box = await find(app, '//textarea[@placeholder="Type a message..."]', 'the message box');
  await app.command('POST', `/element/${box}/value`, { text });
}
// Key presses through the WebDriver actions of one keyboard.
async function keys(app, steps) {
  const actions = steps.flatMap(([kind, value]) =>
    kind === 'press' ? [{ type: 'keyDown', value }, { type: 'keyUp', value }] : [{ type: kind, value }],
  );
  await app.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await app.command('DELETE', '/actions');
}
async function pointer(app, id, actions) {
  await app.command('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', origin: { [ELEMENT_KEY]: id }, x: 0, y: 0 }, ...actions],
      },
    ],
  });
  await app.command('DELETE', '/actions');
}
const conversationText = (app) => app.execute('return document.querySelector(\'[data-testid="conversation"]\')?.innerText ?? ""');
async function waitForConversation(app, accept, what) {
  let last = '';
  try {
    return await waitFor(async () => accept((last = await conversationText(app))), { what, timeout: 60000 });
  } catch (error) {
    error.message += ` (last text: ${JSON.stringify(last)})`;
    throw error;
  }
}
async function setTheme(app, theme) {
  await app.execute(`localStorage.setItem('kestrune-theme', '${theme}'); document.documentElement.setAttribute('data-theme', '${theme}')`);
}

// Pictures of the page in both themes at both sizes, named `<name>-<theme>-<width>x<height>`.
async function pictureBoth(app, name) {
  const [ownWidth, ownHeight] = await app.execute('return [window.innerWidth, window.innerHeight]');
  for (const [width, height] of [[1280, 900], [900, 650]]) {
    await app.resizeViewport(width, height);
    for (const theme of ['dark', 'light']) {
      await setTheme(app, theme);
      await app.screenshot(`${name}-${theme}-${width}x${height}`);
    }
  }
  await setTheme(app, 'dark');
  await app.resizeViewport(ownWidth, ownHeight);
}

describe('the chat page', () => {
  const env = useDisplay({ before, after });
  let app;
  let port;
  let record;
  let conversationId;

  before(async () => {
    const home = await env.home();
    port = await freePort();
    record = prepareHome(home, port);
    app = await AppSession.start({ home, display: env.display });
    assert.deepEqual(await app.invoke('server_start', { modelName: 'tiny.gguf' }), { ok: true, value: null });
    const added = await app.invoke('add_mcp_server', {
      name: 'everything',
      command: process.execPath,
      args: [everythingServer],
      env: {},
    });
    assert.equal(added.ok, true, added.error);
    await app.navigate('kestrune://app/chat');
  });
  after(async () => {
    if (app) {
      await app.invoke('server_stop', {}).catch(() => {});
      await app.stop();
    }
  });

  it('streams a reply, saves both messages and titles the conversation', async () => {
    await app.waitForText('main', (t) => t.includes('Create a new chat or select an existing one'));
    await newChat(app);
    await app.waitForText('main', (t) => t.includes('Start a conversation') && t.includes('Type a message below to begin'));

    await type(app, 'Hello');
    await keys(app, [['keyDown', SHIFT], ['press', ENTER], ['keyUp', SHIFT]]);
    await type(app, `there${ENTER}`);
    // The reply arrives piece by piece before it is complete.
    await waitForConversation(app, (t) => t.includes('Hello from') && !t.includes('fake server.'), 'part of the reply');
    await waitForConversation(app, (t) => t.includes('Hello from the fake server.'), 'the whole reply');

    const list = await app.invoke('list_conversations', {});
    conversationId = list.value[0].id;
    const stored = await app.invoke('get_messages', { conversationId });
    assert.deepEqual(
      stored.value.map((m) => [m.role, m.content]),
      [
        ['user', 'Hello\nthere'],
        ['assistant', 'Hello from the fake server.'],
      ],
    );
    await waitFor(async () => (await app.invoke('list_conversations', {})).value[0].title === 'Greeting Chat', { what: 'the title' });
    await find(app, button('Greeting Chat'), 'the titled entry');
    const speed = await app.text('[data-testid="speed"]');
    assert.match(speed, /^\d+\.\d tokens\/sec$/);
  });

  it('runs a tool of a real MCP server and shows its card going from calling to done', async () => {
    await clickText(app, 'everything');
    await type(app, `Please echo something${ENTER}`);
    await waitFor(async () => (await app.execute('return document.querySelector(\'[data-testid="tool-call"]\')?.dataset.status')) === 'calling', {
      what: 'the calling card',
      timeout: 60000,
    });
    assert.match(await app.text('[data-testid="tool-call"]'), /Calling echo/);
    await waitFor(async () => (await app.execute('return document.querySelector(\'[data-testid="tool-call"]\')?.dataset.status')) === 'done', {
      what: 'the finished card',
      timeout: 60000,
    });
    await click(app, '//*[@data-testid="tool-call"]');
    await waitFor(async () => (await app.text('[data-testid="tool-result"]')).includes('Echo: kestrune says hi'), { what: 'the tool result' });

    // While the Markdown answer is still open, picture the page in both themes.
    await waitForConversation(app, (t) => t.includes('is not loaded.'), 'the Markdown answer');
    await app.screenshot('chat-dark');
    await setTheme(app, 'light');
    await app.screenshot('chat-light');
    await setTheme(app, 'dark');
  });

  it('draws model Markdown without fetching anything from outside', async () => {
    await waitFor(async () => (await count(app, '[data-testid="tool-call"]')) === 0, {
      what: 'the send to end',
      timeout: 60000,
    });
    // The saved reply's Markdown is parsed off the main thread: its text first, then its elements.
    const shown = await waitFor(async () => {
      const drawn = await app.execute(`
      const root = document.querySelector('[data-testid="conversation"]');
      const tracker = [...root.querySelectorAll('a')].find((a) => a.textContent === 'tracker');
      const runMe = [...root.querySelectorAll('*')].find((e) => e.textContent === 'run me');
      return {
        images: [...root.querySelectorAll('img')].map((img) => img.getAttribute('src')),
        tracker: tracker && tracker.getAttribute('href'),
        runMeLink: runMe ? runMe.closest('a') !== null : null,
        bold: root.querySelectorAll('b').length,
        table: root.querySelector('table th')?.textContent,
        code: root.querySelector('code.language-python')?.textContent,
        text: root.innerText,
      };`);
      return drawn.tracker && drawn.table && drawn.code ? drawn : false;
    }, { what: 'the saved reply drawn as Markdown' });
    assert.deepEqual(shown.images, []);
    assert.equal(shown.tracker, `http://127.0.0.1:${port}/remote-image.png`);
    assert.equal(shown.runMeLink, false);
    assert.equal(shown.bold, 0);
    assert.match(shown.text, /Raw <b>bold<\/b> stays text/);
    assert.equal(shown.table, 'Tool');
    assert.equal(shown.code, 'def greet():\n    return "hi"');
    assert.match(shown.text, /python/);

    // Whatever slips past the renderer, the page's policy refuses outside images and connections.
    const probe = await app.executeAsync(`
      const [port, done] = arguments;
      const img = document.createElement('img');
      img.src = 'http://127.0.0.1:' + port + '/csp-image.png';
      document.body.appendChild(img);
      fetch('http://127.0.0.1:' + port + '/csp-fetch').then(() => done('fetched'), () => done('refused'));`, port);
    assert.equal(probe, 'refused');
    await sleep(1000);
    const paths = requestsSeen(record).map((r) => r.path);
    assert.ok(paths.includes('/v1/chat/completions'));
    assert.deepEqual(paths.filter((p) => !['/v1/chat/completions', '/health', '/metrics', '/v1/models'].includes(p)), []);
  });

  it('copies a code block through the Copy button', async () => {
    const block = await find(app, '//code[contains(@class, "language-python")]/ancestor::div[contains(@class, "group")][1]', 'the code block');
    await pointer(app, block, []);
    const copy = await find(app, '//code[contains(@class, "language-python")]/ancestor::div[contains(@class, "group")][1]//button[normalize-space()="Copy"]');
    await pointer(app, copy, [
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ]);
    await find(app, button('Copied'), 'the copy to succeed');
  });

  it('keeps the conversation across a reload and selects the next one after deleting the active one', async () => {
    await app.refresh();
    await waitForConversation(app, (t) => t.includes('Hello from the fake server.') && t.includes('is not loaded.'), 'the stored conversation');
    const stored = await app.invoke('get_messages', { conversationId });
    assert.equal(stored.value.length, 4);

    await newChat(app);
    const fresh = await find(app, `${button('New Chat')}[@aria-current="true"]`, 'the new active entry');
    await pointer(app, fresh, [
      { type: 'pointerDown', button: 2 },
      { type: 'pointerUp', button: 2 },
    ]);
    await click(app, '//*[@role="menuitem" and normalize-space()="Delete"]');
    await find(app, `${button('Greeting Chat')}[@aria-current="true"]`, 'the remaining conversation to become active');
    await waitForConversation(app, (t) => t.includes('Hello from the fake server.'), 'its messages');
    const list = await app.invoke('list_conversations', {});
    assert.deepEqual(list.value.map((c) => c.title), ['Greeting Chat']);
  });

  it('ends a failed Optimize with its cause under the message box, which keeps the message', async () => {
    await newChat(app);
    await type(app, 'make this clearer');
    await click(app, button('Optimize'));
    const alert = await waitFor(async () => {
      const shown = await app.execute('return document.querySelector(\'[role="alert"]\')?.innerText ?? null');
      return shown?.startsWith('Optimization failed: Server returned error: ') ? shown : undefined;
    }, { what: 'the failure under the box', timeout: 60000 });
    assert.match(alert, /Loading model/);
    await find(app, `${button('Optimize')}[not(@disabled)]`, 'Optimize usable again');
    assert.equal(await app.execute('return document.querySelector(\'textarea\').value'), 'make this clearer');
    await pictureEverywhere(app, 'chat-optimize-failed');
    await type(app, ' please');
    await waitFor(async () => (await app.execute('return document.querySelector(\'[role="alert"]\') === null')) || undefined, {
      what: 'the failure gone once the message changes',
    });
  });

  it('leaves the reader where they scrolled to while a long reply streams in', async () => {
    await newChat(app);
    await type(app, `Tell a long story${ENTER}`);
    await waitForConversation(app, (t) => t.includes('Paragraph 40 '), 'the story under way');
    const scroller = '[data-testid="conversation-scroll"]';
    // The paragraph the reader sees first, and how far below the view's top it stands. (The scroll offset is
    // no sign of the place: parts of the reply above the view are laid out as they come near it, and the
    // view makes up for their heights.)
    const topParagraph = () =>
      app.execute(
        `const view = document.querySelector(arguments[0]).getBoundingClientRect();
         const reply = [...document.querySelectorAll('[data-role="assistant"]')].pop();
         const walker = document.createTreeWalker(reply, NodeFilter.SHOW_TEXT);
         for (let node = walker.nextNode(); node; node = walker.nextNode()) {
           for (const match of node.textContent.matchAll(/Paragraph (\\d+) /g)) {
             const range = document.createRange();
             range.setStart(node, match.index);
             range.setEnd(node, match.index + match[0].length);
             const box = range.getBoundingClientRect();
             if (box.height > 0 && box.top >= view.top && box.bottom <= view.bottom) return { n: Number(match[1]), top: box.top - view.top };
           }
         }
         return null;`,
        scroller,
      );
    // The place once it has stood still for half a second (the keys glide the view, for longer on a busy machine).
    const restingPlace = async (what) => {
      let last;
      let since = 0;
      return waitFor(
        async () => {
          const now = await topParagraph();
          if (!now || !last || now.n !== last.n || Math.abs(now.top - last.top) > 1) [last, since] = [now, Date.now()];
          return now && Date.now() - since >= 500 ? now : undefined;
        },
        { what },
      );
    };
    // A click in the conversation, then keys up: the view stays there while the reply goes on growing (were
    // it still following the reply, it would not come to rest before the story's end).
    await app.command('POST', `/element/${await app.find(`${scroller} [data-role="assistant"]`)}/click`, {});
    await keys(app, [['press', PAGE_UP], ['press', PAGE_UP]]);
    const read = await restingPlace('the view to stop after the keys');
    const newest = (text) => Math.max(-1, ...[...text.matchAll(/Paragraph (\d+) /g)].map((match) => Number(match[1])));
    const atRest = newest(await conversationText(app));
    assert.ok(!(await conversationText(app)).includes('The end of the story.'), `the view came to rest at paragraph ${read.n} only after the story's end`);
    // More paragraphs come while the stream goes on (its end swaps the streamed copy for the stored one).
    const more = Math.min(atRest + 20, STORY_PARAGRAPHS - 1);
    await waitForConversation(app, (t) => newest(t) >= more, 'more of the story');
    const now = await topParagraph();
    assert.ok(!(await conversationText(app)).includes('The end of the story.'), 'the story ended before the check');
    assert.equal(now?.n, read.n, `the view moved from paragraph ${read.n} to ${now?.n}`);
    assert.ok(Math.abs(now.top - read.top) <= 1, `paragraph ${read.n} moved from ${read.top} to ${now.top}`);
    await waitForConversation(app, (t) => t.includes('The end of the story.'), 'the end of the story');
    // End takes the view to the end of the reply: its last line in view.
    await keys(app, [['press', END]]);
    await waitFor(
      () =>
        app.execute(
          `const view = document.querySelector(arguments[0]).getBoundingClientRect();
           const reply = [...document.querySelectorAll('[data-role="assistant"]')].pop().getBoundingClientRect();
           return reply.bottom <= view.bottom && reply.bottom > view.top;`,
          scroller,
        ),
      { what: 'the view at the end' },
    );
  });

  it('gives the words Optimize replaced back on Ctrl+Z', async () => {
    const id = await newChat(app);
    await type(app, 'why tides');
    await click(app, button('Optimize'));
    const box = await find(app, '//textarea[@placeholder="Type a message..."]', 'the message box');
    const value = () => app.command('GET', `/element/${box}/property/value`);
    await waitFor(async () => (await value()) === 'Explain what causes the tides on Earth.', { what: 'the rewrite', timeout: 30000 });
    await find(app, button('Undo'), 'the Undo button');

    // The page in both themes at both sizes, with the settings open and the rewrite undoable.
    await click(app, button('Settings ▼'));
    await find(app, '//*[@data-testid="context-length"]', 'the context length');
    await pictureBoth(app, 'chat-undo');
    await click(app, button('Hide ▲'));

    await app.command('POST', `/element/${box}/click`, {});
    await keys(app, [['keyDown', CONTROL], ['press', 'z'], ['keyUp', CONTROL]]);
    await waitFor(async () => (await value()) === 'why tides', { what: 'the words back' });
    assert.equal((await findAll(app, button('Undo'))).length, 0);
    // What is sent is the user's own text.
    await keys(app, [['press', ENTER]]);
    await waitForConversation(app, (t) => t.includes('Hello from the fake server.'), 'the reply');
    const stored = await app.invoke('get_messages', { conversationId: id });
    assert.equal(stored.value[0].content, 'why tides');
  });

  it('shows a reply that failed while the user was on another page, with what they can do about a full context', async () => {
    const active = await newChat(app);
    await type(app, `Go over everything we said${ENTER}`);
    await waitForConversation(app, (t) => t.includes('Thinking...'), 'the send under way');
    await app.execute('document.activeElement?.blur()');
    await keys(app, [['keyDown', CONTROL], ['press', '1'], ['keyUp', CONTROL]]);
    await waitFor(async () => new URL(await app.url()).pathname === '/', { what: 'the dashboard' });
    await sleep(4000);
    await keys(app, [['keyDown', CONTROL], ['press', '2'], ['keyUp', CONTROL]]);
    await waitFor(async () => new URL(await app.url()).pathname === '/chat', { what: 'the chat page' });
    const list = (await app.invoke('list_conversations', {})).value;
    await click(app, button(list.find((c) => c.id === active).title));
    await waitForConversation(app, (t) => t.includes('Error: Chat failed'), 'the failure');
    const shown = await conversationText(app);
    assert.match(shown, /Error: Chat failed \(400 Bad Request\): \{"error"/);
    assert.match(shown, /Start a new conversation, or load the model with a larger Context Size on the Local Server page\./);
    await pictureBoth(app, 'chat-failure');
  });

  it('runs the first tool calls of a reply that asks for too many, and shows the rest as not run in a list the keyboard walks', async () => {
    await newChat(app);
    // Typed in lower case: letters typed through WebDriver after earlier tests' key actions may arrive so.
    await type(app, `call many tools${ENTER}`);
    const last = `lookup_${MANY_CALLS - 1}`;
    await waitFor(async () => (await app.execute('return document.querySelector(\'[data-testid="tool-calls"] [aria-posinset]\')?.getAttribute("aria-setsize")')) === String(MANY_CALLS), {
      what: 'the list of calls',
      timeout: 60000,
    });
    // Only the cards in view are drawn.
    assert.ok((await count(app, '[data-testid="tool-call"]')) < MANY_CALLS);
    // The first card's head takes the focus; End walks to the last call, Enter opens it.
    await click(app, '//*[@data-testid="tool-call"]//*[@role="button"][contains(., "lookup_0")]');
    await keys(app, [['press', END]]);
    await waitFor(async () => (await app.execute('return document.activeElement?.textContent')) === `Not run: ${last}`, { what: 'the last call focused' });
    await keys(app, [['press', ENTER]]);
    const opened = await waitFor(
      async () => (await app.execute('return document.activeElement?.closest(\'[data-testid="tool-call"]\')?.querySelector(\'[data-testid="tool-result"]\')?.textContent')) || undefined,
      { what: 'the last call opened' },
    );
    assert.equal(opened, NOT_RUN);
    await pictureEverywhere(app, 'chat-tool-calls');

    await waitFor(async () => (await count(app, '[data-testid="tool-call"]')) === 0, { what: 'the send to end', timeout: 90000 });
    // The model heard back from every call, in order: the first ones failed (no server offers them), the rest were not run.
    const round = requestsSeen(record).filter((r) => r.path === '/v1/chat/completions' && r.body.includes('call many tools') && r.body.includes('"role":"tool"')).pop();
    const answers = JSON.parse(round.body).messages.filter((m) => m.role === 'tool').map((m) => m.content);
    assert.equal(answers.length, MANY_CALLS);
    assert.deepEqual(answers.slice(0, 2), ['Error: No MCP server found for tool lookup_0', 'Error: No MCP server found for tool lookup_1']);
    assert.deepEqual(answers.filter((a) => a === NOT_RUN).length, MANY_CALLS - CALLS_RUN);
    assert.equal(answers[CALLS_RUN], NOT_RUN);
  });

  it('draws earlier messages as the reader scrolls up and keeps their place', async () => {
    const created = await app.invoke('create_conversation', { model: 'tiny.gguf', systemPrompt: '' });
    const id = created.value.id;
    for (let n = 1; n <= 320; n++) {
      const role = n % 2 ? 'user' : 'assistant';
      await app.invoke('save_message', { conversationId: id, role, content: `Message ${n}: ${'a few words of it '.repeat(n % 7 + 1)}` });
    }
    await app.invoke('update_conversation_title', { id, title: 'Long history' });
    await app.refresh();
    await click(app, button('Long history'));
    await waitForConversation(app, (t) => t.includes('Message 320:') && t.includes('300 earlier messages'), 'the latest messages');
    const scroller = '[data-testid="conversation-scroll"]';
    // Where message 301 (the first drawn) stands from the view's top.
    const offsetOf = (n) =>
      app.execute(
        `const view = document.querySelector(arguments[0]).getBoundingClientRect();
         const bubble = [...document.querySelectorAll('[data-role]')].find((b) => b.textContent.startsWith('Message ' + arguments[1] + ':'));
         return bubble ? bubble.getBoundingClientRect().top - view.top : null;`,
        scroller,
        n,
      );
    await app.command('POST', `/element/${await app.find(`${scroller} [data-role="assistant"]`)}/click`, {});
    // Home: the top, where the next messages come in above; the reader stays at message 301.
    await keys(app, [['press', HOME]]);
    await waitForConversation(app, (t) => !t.includes('300 earlier messages') && t.includes('Message 281:'), 'earlier messages');
    await sleep(500);
    // Message 301 stays near the top (20 messages further down without the place kept).
    const kept = await offsetOf(301);
    assert.ok(kept !== null && kept > -200 && kept < 300, `message 301 stands ${kept} px from the top`);
    // Taken to the top at once, the message there stays where it stood as the next page comes in above it.
    const before = await app.execute(
      `const view = document.querySelector(arguments[0]);
       view.scrollTop = 0;
       const bubble = [...document.querySelectorAll('[data-role]')].find((b) => b.textContent.startsWith('Message 281:'));
       return bubble.getBoundingClientRect().top - view.getBoundingClientRect().top;`,
      scroller,
    );
    await waitForConversation(app, (t) => t.includes('Message 261:'), 'the next page');
    await sleep(500);
    const after = await offsetOf(281);
    assert.ok(Math.abs(after - before) <= 2, `message 281 moved from ${before} to ${after} px`);
    // Page Up, press by press, reaches the first message.
    for (let press = 0; press < 400 && !(await conversationText(app)).includes('Message 1:'); press++) {
      await keys(app, [['press', PAGE_UP]]);
    }
    // Home, again if parts laid out meanwhile stopped its glide, takes the reader to the first message.
    await waitFor(
      async () => {
        await keys(app, [['press', HOME]]);
        await sleep(500);
        // null (message 1 not drawn yet) is no answer: null >= 0 would be.
        const at = await offsetOf(1);
        return at !== null && at >= 0;
      },
      { what: 'the first message at the top' },
    );
    assert.ok(!(await conversationText(app)).includes('earlier messages'));
  });
});
