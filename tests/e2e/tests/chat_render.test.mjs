// Model output drawn in the real window from the built app: the Markdown worker loads and parses a streamed
// reply, a stored reply whose Markdown takes the parser seconds leaves the page answering, a data: image shows as
// its alt text and a long mixed-direction run copies whole, and a tool
// call as large as the core passes on (arguments and result), opened in full.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { AppSession, freePort, kestruneBinary, sleep, useDisplay, waitFor } from '../lib/harness.mjs';
import { prepareFakeServerHome } from '../../../bench/lib/fakeServerHome.mjs';
import { assertAnswering, clickText, newChat } from '../lib/view.mjs';

const fakes = path.join(path.dirname(kestruneBinary), 'fakes');
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';
const ENTER = '\uE007';
// Tool-call arguments just under the most the core passes on to a tool (256 KiB), streamed in pieces of 100 KB;
// the echoed result comes back about as long.
const BIG = 250_000;

const chunk = (delta, finish = null) => ({ choices: [{ index: 0, delta, finish_reason: finish }] });
const streamOf = (pieces, headDelayMs = 0) => ({
  status: 200,
  delay_ms: headDelayMs,
  sse: [...pieces.map((content) => ({ data: chunk({ content }), delay_ms: 50 })), { data: chunk({}, 'stop') }, { data: '[DONE]' }],
});

function bigToolCall() {
  const text = 'x'.repeat(BIG);
  const pieces = [];
  for (let at = 0; at < text.length; at += 100_000) pieces.push(text.slice(at, at + 100_000));
  return {
    status: 200,
    sse: [
      { data: chunk({ tool_calls: [{ index: 0, id: 'big', type: 'function', function: { name: 'echo', arguments: '{"message":"' } }] }) },
      ...pieces.map((piece) => ({ data: chunk({ tool_calls: [{ index: 0, function: { arguments: piece } }] }) })),
      { data: chunk({ tool_calls: [{ index: 0, function: { arguments: 'END-OF-ARGUMENTS"}' } }] }) },
      { data: chunk({}, 'tool_calls') },
      { data: '[DONE]' },
    ],
  };
}

async function type(app, text) {
  const box = await waitFor(
    async () => (await app.command('POST', '/elements', { using: 'css selector', value: 'textarea[placeholder="Type a message..."]' }))[0]?.[ELEMENT_KEY],
    { what: 'the message box' },
  );
  await app.command('POST', `/element/${box}/value`, { text });
}

// Pictures of the element `css` scrolled into view, in both themes at both sizes, `check` run before each.
async function picturesOf(app, css, name, check = async () => {}) {
  for (const theme of ['light', 'dark']) {
    await app.execute(`localStorage.setItem('kestrune-theme', '${theme}'); document.documentElement.setAttribute('data-theme', '${theme}')`);
    for (const [width, height] of [[1280, 900], [900, 650]]) {
      await app.resizeViewport(width, height);
      await app.execute('document.querySelector(arguments[0]).scrollIntoView()', css);
      await sleep(500);
      await check();
      await app.screenshot(`${name}-${theme}-${width}x${height}`);
    }
  }
}

// Stores `reply` in a conversation titled `title`, then opens it from a fresh load of the start page, the page
// checked answering `rounds` times meanwhile.
async function openStored(app, title, reply, rounds) {
  const created = await app.invoke('create_conversation', { model: 'tiny.gguf', systemPrompt: '' });
  assert.equal((await app.invoke('save_message', { conversationId: created.value.id, role: 'assistant', content: reply })).ok, true);
  assert.equal((await app.invoke('update_conversation_title', { id: created.value.id, title })).ok, true);
  await app.navigate('kestrune://app/');
  await clickText(app, 'Chat', { tag: 'a', part: true });
  await clickText(app, title);
  for (let round = 0; round < rounds; round++) {
    await assertAnswering(app);
    await sleep(100);
  }
}

describe('model output in the real window', () => {
  const env = useDisplay({ before, after });
  let app;

  before(async () => {
    const home = await env.home();
    const port = await freePort();
    prepareFakeServerHome(home, {
      fakes,
      port,
      script: {
        chat_rules: [
          {
            contains: "Summarize the user's message",
            response: { status: 200, json: { choices: [{ index: 0, message: { role: 'assistant', content: 'Drawn' }, finish_reason: 'stop' }] } },
          },
          // The round after the tool ran, held back: the card stays while the reply is not complete.
          { contains: '"role":"tool"', response: streamOf(['The tool ', 'answered.'], 120000) },
          { contains: 'Draw this', response: streamOf(['Some **bold** text', ' and a list:\n\n', '- one\n- two\n\n', 'The end.']) },
          { contains: 'Call the big tool', response: bigToolCall() },
        ],
      },
    });
    app = await AppSession.start({ home, display: env.display });
    assert.deepEqual(await app.invoke('server_start', { modelName: 'tiny.gguf' }), { ok: true, value: null });
    await waitFor(async () => (await app.invoke('server_health', {})).value?.connected, { what: 'the fake server', timeout: 60000 });
    const added = await app.invoke('add_mcp_server', { name: 'fake-tools', command: path.join(fakes, 'fake-mcp-server'), args: [], env: {} });
    assert.equal(added.ok, true, added.error);
  });
  after(async () => {
    if (app) {
      await app.invoke('server_stop', {}).catch(() => {});
      await app.stop();
    }
  });

  it('loads the built Markdown worker and parses a streamed reply in it', async () => {
    // A fresh page, then the chat page's chunk: every worker it makes is watched from its start.
    await app.navigate('kestrune://app/');
    await app.execute(`
      window.__workers = [];
      const Native = window.Worker;
      window.Worker = class extends Native {
        constructor(url, options) {
          super(url, options);
          const entry = { url: String(url), errors: [], answers: 0 };
          window.__workers.push(entry);
          this.addEventListener('error', (event) => entry.errors.push(event.message || 'error'));
          this.addEventListener('message', () => entry.answers++);
        }
      };`);
    await clickText(app, 'Chat', { tag: 'a', part: true });
    await newChat(app);
    await type(app, `Draw this${ENTER}`);
    await waitFor(() => app.execute('return [...document.querySelectorAll(\'[data-role="assistant"] strong\')].some((b) => b.textContent === "bold")'), {
      what: 'the reply drawn as Markdown',
      timeout: 60000,
    });
    await waitFor(() => app.execute('return document.querySelectorAll(\'[data-role="assistant"] li\').length === 2'), { what: 'the list' });
    const workers = await app.execute('return window.__workers');
    const markdown = workers.filter((worker) => worker.url.includes('markdownWorker'));
    assert.equal(markdown.length, 1, JSON.stringify(workers));
    assert.deepEqual(markdown[0].errors, []);
    assert.ok(markdown[0].answers > 0, JSON.stringify(markdown));
    assert.match(markdown[0].url, /^kestrune:\/\/app\/assets\/markdownWorker-[\w-]+\.js$/);
  });

  it('opens a stored reply of 13 KB of setext headings, shows all of it and goes on answering', async () => {
    const reply = `${'a\n===\n'.repeat(2200)}the end`;
    await openStored(app, 'Setext', reply, 20);
    // Each part of the reply is shown as it is at once, and as Markdown once its parse arrives in time
    // (headings then lose their "==="): either way every heading's text and the end must be on screen once
    // the drawing is done.
    const letters = (text) => text.replace(/[\s=]+/g, '');
    const whole = letters(reply);
    let shown = '';
    await waitFor(
      async () => {
        shown = await app.execute(`const bubble = document.querySelector('[data-role="assistant"]');
          if (!bubble || bubble.querySelector('[data-pending], [data-unparsed]')) return '';
          return bubble.textContent`);
        return letters(shown) === whole || undefined;
      },
      { what: 'the whole reply on screen', timeout: 60000 },
    ).catch(() => {});
    assert.equal(letters(shown), whole);
  });

  it('shows a data: image of a stored reply as its alt text, and a long mixed-direction run in pieces that copy whole', async () => {
    const run = 'a\u05d0'.repeat(3000);
    const arabic = '\u0645\u0631\u062d\u0628\u0627abc'.repeat(100);
    const svg = 'data:image/svg+xml,%3Csvg%20xmlns%3D%22http%3A%2F%2Fwww.w3.org%2F2000%2Fsvg%22%20width%3D%22200%22%20height%3D%22200%22%2F%3E';
    const reply = `A chart: ![the chart](${svg})\n\n${run}\n\nIn words: ${arabic} and \`${arabic}\` the end`;
    await openStored(app, 'Mixed', reply, 10);
    await waitFor(
      () => app.execute(`const bubble = document.querySelector('[data-role="assistant"]');
        return !!bubble && !bubble.querySelector('[data-pending], [data-unparsed]') && bubble.textContent.includes('the end')`),
      { what: 'the whole reply drawn', timeout: 60000 },
    );
    const shown = await app.execute(`const bubble = document.querySelector('[data-role="assistant"]');
      const range = document.createRange();
      range.selectNodeContents(bubble);
      const selection = getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      const copied = selection.toString();
      selection.removeAllRanges();
      return { images: bubble.querySelectorAll('img').length, breaks: bubble.querySelectorAll('wbr').length, copied };`);
    assert.equal(shown.images, 0);
    assert.ok(shown.copied.includes('A chart: the chart'), shown.copied.slice(0, 100));
    assert.ok(shown.copied.includes(run), 'the run copies whole');
    // As Markdown, or as its text where the parse did not come in time on a loaded machine: either way whole.
    const words = shown.copied.slice(shown.copied.indexOf('In words:')).trimEnd().replaceAll('`', '');
    assert.equal(words, `In words: ${arabic} and ${arabic} the end`);
    assert.ok(shown.breaks > run.length / 64, String(shown.breaks));
    const [width0, height0] = await app.execute('return [window.innerWidth, window.innerHeight]');
    await picturesOf(app, '[data-role="assistant"]', 'chat-mixed-run', () => assertAnswering(app));
    // The next test finds the page at the size it had.
    await app.resizeViewport(width0, height0);
  });

  it('opens a tool call of the largest arguments and result the core passes on, in full, and goes on answering', async () => {
    await newChat(app);
    await clickText(app, 'fake-tools');
    await type(app, `Call the big tool${ENTER}`);
    await waitFor(async () => (await app.execute('return document.querySelector(\'[data-testid="tool-call"]\')?.dataset.status')) === 'done', {
      what: 'the finished card',
      timeout: 120000,
    });
    await app.execute('document.querySelector(\'[data-testid="tool-call"]\').click()');
    await assertAnswering(app);
    const label = await waitFor(
      () => app.execute('return [...document.querySelectorAll("button")].map((b) => b.textContent).find((t) => t.startsWith("Show full result")) ?? false'),
      { what: 'the button for the whole result' },
    );
    assert.ok(Number(label.replace(/\D/g, '')) > BIG, label);
    await clickText(app, label);
    await assertAnswering(app);
    await waitFor(() => app.execute('return [...document.querySelectorAll("button")].some((b) => b.textContent === "Show less")'), { what: 'the whole result' });
    // Only the parts near the view are drawn.
    assert.equal(await app.execute('return document.querySelector(\'[data-testid="tool-result"]\').textContent.length < 200000'), true);
    for (let round = 0; round < 10; round++) {
      await assertAnswering(app);
      await sleep(100);
    }
    await picturesOf(app, '[data-testid="tool-call"]', 'chat-tool-card-whole');
  });
});
