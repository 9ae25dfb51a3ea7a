// The real window against input that once brought the app down or left things behind: text cut in the
// middle of a character, a command message nested far too deeply, stored replies of deeply nested quotes,
// of a table padded to a million cells and of code the highlighter takes minutes over, outside scripts,
// styles and fonts, a form posted at the command address, and an MCP server that does not end when its
// input closes.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { AppSession, isRunning, kestruneBinary, sleep, useDisplay, waitFor } from '../lib/harness.mjs';
import { assertAnswering, clickText, count, Keys, pressKeys, settledScroll } from '../lib/view.mjs';

const fakeMcpServer = path.join(path.dirname(kestruneBinary), 'fakes/fake-mcp-server');

// The live processes of process group `group`.
function processesInGroup(group) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      // state, ppid, pgrp
      if (fields[0] !== 'Z' && Number(fields[2]) === group) out.push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

// Stores a conversation titled `title` holding one reply and opens it from the list.
async function openReply(app, title, reply) {
  const created = await app.invoke('create_conversation', { model: 'm.gguf', systemPrompt: '' });
  assert.equal(created.ok, true, JSON.stringify(created));
  const saved = await app.invoke('save_message', { conversationId: created.value.id, role: 'assistant', content: reply });
  assert.equal(saved.ok, true, JSON.stringify(saved).slice(0, 300));
  assert.equal((await app.invoke('update_conversation_title', { id: created.value.id, title })).ok, true);
  await app.navigate('kestrune://app/chat');
  await clickText(app, title);
}

// The conversation is scrolled to its end: the reply's last character is in view.
async function assertAtEnd(app, ending) {
  await waitFor(
    () =>
      app.execute(
        `const [ending] = arguments;
         const scroller = document.querySelector('[data-testid="conversation-scroll"]');
         const range = document.createRange();
         const reply = [...document.querySelectorAll('[data-role="assistant"]')].pop();
         const walker = document.createTreeWalker(reply, NodeFilter.SHOW_TEXT);
         let last = null;
         for (let node = walker.nextNode(); node; node = walker.nextNode()) if (node.data.trim() !== '') last = node;
         if (!last || !last.data.trimEnd().endsWith(ending)) return false;
         range.setStart(last, last.data.trimEnd().length - 1);
         range.setEnd(last, last.data.trimEnd().length);
         const box = range.getBoundingClientRect();
         const view = scroller.getBoundingClientRect();
         return box.top >= view.top && box.bottom <= view.bottom;`,
        ending,
      ),
    { timeout: 20000, what: 'the end of the reply in view' },
  );
}

describe('hostile input in the real window', () => {
  const env = useDisplay({ before, after });
  let app;
  let home;

  before(async () => {
    home = await env.home();
    app = await AppSession.start({ home, display: env.display });
  });
  after(async () => {
    if (app) await app.stop();
  });

  it('saves a chat message whose text was cut in the middle of an emoji', async () => {
    const created = await app.invoke('create_conversation', { model: 'm.gguf', systemPrompt: '' });
    assert.equal(created.ok, true, JSON.stringify(created));
    // The page cuts the text; JSON.stringify then writes the lone half as "\ud83d".
    const saved = await app.executeAsync(
      `const [id, done] = arguments;
       const content = 'See you \u{1F600}'.slice(0, -1);
       window.__kestrune.invoke('save_message', { conversationId: id, role: 'user', content }).then(
         (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
      created.value.id,
    );
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.equal(saved.value.content, 'See you \uFFFD');
    const messages = await app.invoke('get_messages', { conversationId: created.value.id });
    assert.deepEqual(messages.value.map((m) => m.content), ['See you \uFFFD']);
  });

  it('refuses a command message nested too deeply and goes on', async () => {
    const answer = await app.executeAsync(
      `const done = arguments[0];
       const deep = '['.repeat(100000) + ']'.repeat(100000);
       fetch('kestrune://app/.command', { method: 'POST', headers: { 'X-Kestrune-Command': '1' },
         body: '{"name":"get_messages","args":' + deep + '}' }).then((response) => response.json()).then(
         (reply) => done(reply), (error) => done({ thrown: String(error) }));`,
    );
    assert.equal(answer.ok, false, JSON.stringify(answer).slice(0, 300));
    assert.match(answer.error, /^Malformed command message: parse error at line 1, column \d+: .*nesting deeper than 512 levels/);
    assert.equal((await app.invoke('list_conversations', {})).ok, true);
  });

  it('runs no command from a request without the page\'s header or not sent by POST', async () => {
    const before = (await app.invoke('list_conversations', {})).value.length;
    const outcomes = await app.executeAsync(
      `const done = arguments[0];
       const body = JSON.stringify({ name: 'create_conversation', args: { model: 'm.gguf', systemPrompt: '' } });
       const tries = [
         fetch('kestrune://app/.command', { method: 'POST', body }),
         fetch('kestrune://app/.command?' + encodeURIComponent(body), { headers: { 'X-Kestrune-Command': '1' } }),
       ];
       Promise.all(tries.map((t) => t.then((r) => 'answered ' + r.status, () => 'refused'))).then(done);`,
    );
    assert.deepEqual(outcomes, ['refused', 'refused']);
    assert.equal((await app.invoke('list_conversations', {})).value.length, before);
  });

  it('opens a stored reply of 20,000 nested quotes at its end, shows all of it and goes on answering', async () => {
    const reply = `${'>'.repeat(20000)} the end`;
    await openReply(app, 'Deep quotes', reply);
    const shown = await waitFor(
      () => app.execute(`return document.querySelector('[data-role="assistant"]')?.textContent.trim() || false`),
      { timeout: 20000, what: 'the reply on screen' },
    );
    assert.ok(shown === reply, `shown: ${shown.length} characters, ${JSON.stringify(shown.slice(-40))} at the end`);
    assert.equal(await count(app, 'blockquote'), 0);
    await assertAtEnd(app, 'the end');
    await assertAnswering(app);
  });

  it('draws a 2 MB plain reply only near the view, keeps the reader\'s place and copies all of it', async () => {
    // Lines of wide letters: each takes two lines on screen where a part not drawn yet counts one.
    const lines = Array.from({ length: 20000 }, (_, i) => `line ${String(i).padStart(5, '0')} ${'W'.repeat(80)}`);
    const reply = `${lines.join('\n')}\nthe end`;
    await openReply(app, 'Long plain', reply);
    await assertAtEnd(app, 'the end');
    const drawnText = () => app.execute(`return document.querySelector('[data-role="assistant"]').textContent.length`);
    assert.ok((await drawnText()) < 100000, `${await drawnText()} characters drawn`);

    // Up by real key presses from a click on the reply. The line at the top before each press is still in
    // view after it, a page further down, while the parts above are drawn (twice as tall as they stood) and
    // given back.
    await app.command('POST', `/element/${await app.find('[data-testid="conversation-scroll"] [data-role="assistant"]')}/click`, {});
    const place = () =>
      app.execute(`
        const view = document.querySelector('[data-testid="conversation-scroll"]').getBoundingClientRect();
        const at = document.caretRangeFromPoint(view.left + 40, view.top + 10);
        const text = at.startContainer.data;
        const start = text.lastIndexOf('\\n', at.startOffset - 1) + 1;
        return { line: text.slice(start, start + 10), view: [view.top, view.bottom] };`);
    const topOf = (line) =>
      app.execute(`
        const [line] = arguments;
        const reply = [...document.querySelectorAll('[data-role="assistant"]')].pop();
        const walker = document.createTreeWalker(reply, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const at = node.data.indexOf(line);
          if (at === -1) continue;
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + line.length);
          return range.getBoundingClientRect().top;
        }
        return null;`, line);
    let read;
    for (let press = 0; press < 12; press++) {
      await settledScroll(app, '[data-testid="conversation-scroll"]');
      read = await place();
      assert.match(read.line, /^line \d{5}$/);
      await pressKeys(app, Keys.pageUp);
      await sleep(300);
      await settledScroll(app, '[data-testid="conversation-scroll"]');
      const top = await topOf(read.line);
      assert.ok(top !== null && top > read.view[0] && top < read.view[1], `${read.line} went from the top to ${top}, out of ${read.view}`);
    }
    assert.ok(read.line < 'line 19950', `still at ${read.line}`);
    assert.ok((await drawnText()) < 100000, `${await drawnText()} characters drawn`);

    // Ctrl+A, Ctrl+C copies the whole reply, drawn or not.
    await app.execute(`window.__copied = null;
      window.addEventListener('copy', (event) => { window.__copied = event.clipboardData.getData('text/plain'); }, { once: true });`);
    await pressKeys(app, [Keys.control, 'a'], [Keys.control, 'c']);
    const copied = await waitFor(() => app.execute('return window.__copied'), { what: 'a copy' });
    assert.ok(copied.includes(reply), `copied ${copied.length} characters`);
    await assertAnswering(app);
    await app.execute('document.getSelection().removeAllRanges()');
    for (const theme of ['light', 'dark']) {
      await app.execute(`localStorage.setItem('kestrune-theme', '${theme}'); document.documentElement.setAttribute('data-theme', '${theme}')`);
      for (const [width, height] of [[1280, 900], [900, 650]]) {
        await app.resizeViewport(width, height);
        await sleep(500);
        await app.screenshot(`chat-long-plain-${theme}-${width}x${height}`);
      }
    }
    // Back to the size where the conversation list stands beside the conversation, for the next opening.
    await app.resizeViewport(1280, 900);
  });

  it('opens a stored table of 1,000 columns padded to a million cells as its text, at its end', async () => {
    const reply = `${'a|'.repeat(1000)}\n${'-|'.repeat(1000)}\n${'b\n'.repeat(1000)}last row`;
    await openReply(app, 'Wide table', reply);
    const shown = await waitFor(
      () => app.execute(`return document.querySelector('[data-role="assistant"]')?.textContent || false`),
      { timeout: 20000, what: 'the reply on screen' },
    );
    assert.equal(shown.replace(/\s+/g, ''), reply.replace(/\s+/g, ''));
    assert.equal(await count(app, 'td, th'), 0);
    await assertAtEnd(app, 'last row');
    await assertAnswering(app);
    for (const theme of ['light', 'dark']) {
      await app.execute(`localStorage.setItem('kestrune-theme', '${theme}'); document.documentElement.setAttribute('data-theme', '${theme}')`);
      for (const [width, height] of [[1280, 900], [900, 650]]) {
        await app.resizeViewport(width, height);
        await assertAtEnd(app, 'last row');
        await app.screenshot(`chat-wide-table-plain-${theme}-${width}x${height}`);
      }
    }
    // Back to the size where the conversation list stands beside the conversation, for the next opening.
    await app.resizeViewport(1280, 900);
  });

  it('highlights code in the background while the page goes on answering', async () => {
    // Six hundred characters of this keep the highlighter busy for minutes under V8; whatever it costs here,
    // the page answers at once and the block after it is highlighted.
    const reply = `\`\`\`ini\n${'i\n'.repeat(300)}\`\`\`\n\n\`\`\`python\nprint('after')\n\`\`\``;
    await openReply(app, 'Slow code', reply);
    await waitFor(() => app.execute(`return document.querySelector('code.language-python')?.textContent === "print('after')"`), {
      what: 'the code on screen',
    });
    await assertAnswering(app);
    await waitFor(() => app.execute('return document.querySelector("code.language-python .hljs-built_in") !== null'), {
      timeout: 20000,
      what: 'the python block highlighted',
    });
    assert.equal(await app.execute('return document.querySelector("code.language-ini").textContent'), 'i\n'.repeat(299) + 'i');
  });

  it('fetches no script, style, font, frame or object from outside, and runs no inline script of its own making', async () => {
    const asked = [];
    const outside = http.createServer((request, response) => {
      asked.push(request.url);
      response.writeHead(200, { 'content-type': request.url.endsWith('.js') ? 'text/javascript' : 'text/plain' });
      response.end('window.__outside_ran = true;');
    });
    outside.listen(0, '127.0.0.1');
    await once(outside, 'listening');
    const origin = `http://127.0.0.1:${outside.address().port}`;
    try {
      const outcome = await app.executeAsync(
        `const [origin, done] = arguments;
         const refused = new Set();
         document.addEventListener('securitypolicyviolation', (event) => refused.add(event.effectiveDirective));
         const add = (tag, set) => document.body.appendChild(Object.assign(document.createElement(tag), set));
         add('script', { src: origin + '/outside.js' });
         add('script', { textContent: 'window.__inline_ran = true;' });
         add('link', { rel: 'stylesheet', href: origin + '/outside.css' });
         add('style', { textContent: "@font-face { font-family: Outside; src: url('" + origin + "/outside.woff2'); }" });
         add('p', { textContent: 'Outside font' }).style.fontFamily = 'Outside';
         document.fonts.load('16px Outside').catch(() => {});
         add('iframe', { src: origin + '/outside.html' });
         add('object', { data: origin + '/outside.svg' });
         setTimeout(() => done({
           ran: [window.__outside_ran === true, window.__inline_ran === true],
           refused: [...refused].sort(),
         }), 1500);`,
        origin,
      );
      assert.deepEqual(outcome.ran, [false, false]);
      for (const directive of ['font-src', 'frame-src', 'object-src']) assert.ok(outcome.refused.includes(directive), JSON.stringify(outcome));
      assert.ok(outcome.refused.some((d) => d.startsWith('script-src')), JSON.stringify(outcome));
      assert.ok(outcome.refused.some((d) => d.startsWith('style-src')), JSON.stringify(outcome));
      assert.deepEqual(asked, []);
    } finally {
      outside.close();
    }
    // The app's own fonts still load.
    await app.navigate('kestrune://app/settings');
    const inter = await app.executeAsync(
      `const done = arguments[0];
       document.fonts.load('16px Inter').then((faces) => done(faces.map((face) => face.status)), (error) => done(String(error)));`,
    );
    assert.ok(inter.length > 0 && inter.every((status) => status === 'loaded'), JSON.stringify(inter));
  });

  it('keeps the app\'s page in the view when a form is posted or a script leaves for another address', async () => {
    await app.navigate('kestrune://app/chat');
    const conversations = (await app.invoke('list_conversations', {})).value.length;
    const body = JSON.stringify({ name: 'create_conversation', args: { model: 'm.gguf', systemPrompt: '' } });
    await app.execute(
      `const form = Object.assign(document.createElement('form'), { method: 'post', action: 'kestrune://app/.command' });
       form.append(Object.assign(document.createElement('input'), { name: 'message', value: arguments[0] }));
       form.append(Object.assign(document.createElement('button'), { type: 'submit', textContent: 'Post it' }));
       document.body.append(form);`,
      body,
    );
    await clickText(app, 'Post it');
    const script = await app.execute('return document.querySelector("script[type=module]").src');
    for (const address of ['kestrune://app/.command', script, 'about:blank']) {
      await app.execute('location.href = arguments[0]', address);
    }
    await app.execute('document.querySelector("form").submit()');
    await sleep(1500);
    assert.equal(await app.url(), 'kestrune://app/chat');
    assert.equal(await app.execute('return typeof window.__kestrune === "object" && document.querySelector("form") !== null'), true);
    assert.equal((await app.invoke('list_conversations', {})).value.length, conversations);
  });

  it('leaves no MCP server process behind when the window is closed', async () => {
    // A server that ignores the end of its input, with a second process of its group that sleeps.
    const added = await app.invoke('add_mcp_server', {
      name: 'Stubborn',
      command: fakeMcpServer,
      args: [],
      env: { FAKE_MCP_SCRIPT: JSON.stringify({ linger: true, startup: [{ grandchild: path.join(home, 'grandchild.pid') }] }) },
    });
    assert.equal(added.ok, true, JSON.stringify(added));
    const started = await app.invoke('start_mcp_server', { id: added.value.id });
    assert.equal(started.ok, true, JSON.stringify(started));
    const grandchild = Number(fs.readFileSync(path.join(home, 'grandchild.pid'), 'utf8'));
    const group = Number(fs.readFileSync(`/proc/${grandchild}/stat`, 'utf8').split(') ')[1].split(' ')[2]);
    assert.equal(processesInGroup(group).length, 2);

    const pid = app.appPid();
    await app.closeWindow();
    assert.equal(isRunning(pid), false);
    await waitFor(() => processesInGroup(group).length === 0, { timeout: 10000, what: 'the server group to end' });
  });
});
