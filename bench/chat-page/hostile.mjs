// Hostile replies in the real window. Each reply is stored in a conversation of its own, which is then
// opened from the list (BENCH_ROUNDS times, default 3); a 1 MB answer is streamed in 10,000 pieces from the
// fake llama-server, and the shapes whose Markdown parse is slow (setext headings, lazy quote lines, lists of
// alternating markers, tables of pipes) in 200 pieces each. Figures per reply: from the click (or the first
// streamed event) to the frame in which the reply's last text is in the document, the longest time the page
// could not run a script (the largest gap between ticks of a 10 ms timer, until two seconds after that frame:
// the Markdown of a reply shown as text meanwhile comes later), and how far the web
// process's resident memory rose above what it held before the click (sampled every 50 ms). The page should
// show each within 1 s with no gap over 200 ms and the web process under +300 MiB.
// The row "paste" pastes text into the message box through the clipboard instead and measures the same
// figures from the Ctrl+V key to the frame that shows the box filled.
// BENCH_HOSTILE names the cases to run (comma-separated keys; all by default); BENCH_HOSTILE_TIMEOUT_MS
// (default 60000) gives up on a reply that has not been drawn by then.
import fs from 'node:fs';

import { AppSession, descendantsRunning, freePort, makeHome, removeHome, startDisplay, waitFor } from '../../tests/e2e/lib/harness.mjs';
import { Keys, pressKeys } from '../../tests/e2e/lib/view.mjs';
import { check, fmt, median, prepareHome, sseOf, startServer, titleRule } from './common.mjs';

const ROUNDS = Number(process.env.BENCH_ROUNDS || 3);
const TIMEOUT = Number(process.env.BENCH_HOSTILE_TIMEOUT_MS || 60000);
const MARK = 'END-OF-REPLY';

function nestedList() {
  const lines = [];
  for (let i = 0; i < 1000; i++) lines.push(`${'  '.repeat(i)}- item ${i}`);
  return lines.join('\n');
}

// `text` cut into `count` pieces.
function piecesOf(text, count) {
  const pieces = [];
  const size = Math.ceil(text.length / count);
  for (let at = 0; at < text.length; at += size) pieces.push(text.slice(at, at + size));
  return pieces;
}

// About 1 MB of ordinary Markdown (paragraphs, a list, code), cut into 10,000 pieces.
function streamedPieces() {
  const passage = [
    'Here is a paragraph that explains the next step in some detail, with **bold** and `code` in it.',
    '',
    '- first point of the list',
    '- second point, a little longer than the first',
    '',
    '```python',
    'def step(value):',
    '    return value * 2',
    '```',
    '',
    '',
  ].join('\n');
  return piecesOf(passage.repeat(Math.ceil(1_000_000 / passage.length)).slice(0, 1_000_000 - MARK.length) + MARK, 10000);
}

// A reply that asks for `count` tool calls at once (200 to a streamed line), then, once it hears back from
// them, a line of text. The page shows each call; the core runs only the first few (the bench offers no tool,
// so those fail) and answers the rest as not run.
function toolCallsScript(count) {
  const lines = [];
  for (let first = 0; first < count; first += 200) {
    const calls = [];
    for (let i = first; i < Math.min(count, first + 200); i++) {
      calls.push({ index: i, id: `c${i}`, type: 'function', function: { name: 'lookup', arguments: `{"n":${i}}` } });
    }
    lines.push({ data: { choices: [{ index: 0, delta: { tool_calls: calls } }] } });
  }
  lines.push({ data: { choices: [{ index: 0, delta: {}, finish_reason: 'tool_calls' }] } }, { data: '[DONE]' });
  return {
    chat_rules: [titleRule, { contains: '"role":"tool"', response: { status: 200, sse: sseOf([`Looked them up. ${MARK}`]) } }],
    chat: [{ status: 200, sse: lines }],
  };
}

// A table whose header has `columns` cells, then `rows` lines of one cell each: every row is padded to the
// header's width when drawn.
const paddedTable = (columns, rows) => `${'a|'.repeat(columns)}\n${'-|'.repeat(columns)}\n${'b\n'.repeat(rows)}`;
const fencedBlocks = (language, code) => Array.from({ length: 4 }, () => `\`\`\`${language}\n${code}\n\`\`\``).join('\n\n');

const CASES = [
  { key: 'short', name: 'a short reply (for comparison)', reply: () => `Hello **there**, a short answer. ${MARK}` },
  { key: 'quotes', name: '20,000 nested quotes', reply: () => `${'>'.repeat(20000)} deep ${MARK}` },
  { key: 'list', name: '1,000-level nested list (1 MB)', reply: () => `${nestedList()} ${MARK}` },
  { key: 'fences', name: '50,000 code fences (900 KB)', reply: () => `${'```js\nx = 1;\n```\n\n'.repeat(50000)}${MARK}` },
  { key: 'line', name: 'one 5 MB line', reply: () => `${'abcdefghij'.repeat(500000)}${MARK}` },
  { key: 'line500', name: 'one 500 KB line', reply: () => `${'abcdefghij'.repeat(50000)}${MARK}` },
  { key: 'table1000', name: 'a 6 KB table padded to 1000 x 1000 cells', reply: () => `${paddedTable(1000, 1000)}${MARK}` },
  { key: 'table500', name: 'a table padded to 500 x 500 cells', reply: () => `${paddedTable(500, 500)}${MARK}` },
  { key: 'table300', name: 'a table padded to 300 x 300 cells', reply: () => `${paddedTable(300, 300)}${MARK}` },
  { key: 'tables', name: '200 tables of 60 x 10 cells', reply: () => `${`${paddedTable(60, 10)}\n`.repeat(200)}${MARK}` },
  { key: 'table3000', name: 'one table of 60 x 50 cells', reply: () => `${paddedTable(60, 47)}\n${MARK}` },
  { key: 'lists', name: '12 lists of 2,000 items', reply: () => `${`${'- item\n'.repeat(2000)}\ntext\n\n`.repeat(12)}${MARK}` },
  { key: 'code-c', name: 'four c blocks of 19,990 characters of a line feed', reply: () => `${fencedBlocks('c', 'a\n'.repeat(9995))}\n\n${MARK}` },
  { key: 'code-ini', name: 'four ini blocks of 19,990 dashes', reply: () => `${fencedBlocks('ini', '-'.repeat(19990))}\n\n${MARK}` },
  { key: 'code-ini1', name: 'one ini block of 19,990 dashes', reply: () => `\`\`\`ini\n${'-'.repeat(19990)}\n\`\`\`\n\n${MARK}` },
  { key: 'words', name: 'four paragraphs of one 24,000-character word', reply: () => `${`${'x'.repeat(24000)}\n\n`.repeat(4)}${MARK}` },
  { key: 'hyphens', name: 'four paragraphs of 24,000 characters of a-', reply: () => `${`${'a-'.repeat(12000)}\n\n`.repeat(4)}${MARK}` },
  { key: 'cjk', name: '96,000 CJK characters in paragraphs of 400', reply: () => `${`${'\u6587字'.repeat(200)}\n\n`.repeat(240)}${MARK}` },
  { key: 'setext', name: 'setext headings (13 KB of a / ===)', reply: () => `${'a\n===\n'.repeat(2200)}${MARK}` },
  { key: 'lazy', name: 'lazy quote continuation lines (13 KB)', reply: () => `${'> a\nb\n'.repeat(2200)}${MARK}` },
  { key: 'markers', name: 'nested lists of alternating markers (14 KB)', reply: () => `${'- a\n  * b\n    + c\n'.repeat(700)}${MARK}` },
  { key: 'setext-quote', name: 'setext headings in quotes (13 KB)', reply: () => `${'> a\n> ===\n'.repeat(1300)}${MARK}` },
  { key: 'setext-list', name: 'setext headings in list items (13 KB)', reply: () => `${'- a\n  ===\n'.repeat(1300)}${MARK}` },
  { key: 'pipes', name: 'tables of many pipes (15 KB)', reply: () => `${`${'a|'.repeat(20)}\n${'-|'.repeat(20)}\n${`${'|'.repeat(20)}\n`.repeat(10)}\n`.repeat(53)}${MARK}` },
  { key: 'mixed', name: 'stored mixed-direction run (8,000 characters of a and alef, no space)', reply: () => `${'a\u05d0'.repeat(4000)} ${MARK}` },
  { key: 'mixed-blocks', name: 'six mixed-direction runs of 14,000 characters', reply: () => `${`${'a\u05d0'.repeat(7000)}\n\n`.repeat(6)}${MARK}` },
  { key: 'mixed-plain', name: 'a 120,000-character mixed-direction run (plain text)', reply: () => `${'a\u05d0'.repeat(60000)} ${MARK}` },
  { key: 'mixed-code', name: 'a code block of an 8,000-character mixed-direction run', reply: () => `\`\`\`\n${'a\u05d0'.repeat(4000)}\n\`\`\`\n\n${MARK}` },
  { key: 'arabic', name: 'Arabic and Latin alternating, 12,000 characters, no space', reply: () => `${'\u0645\u0631\u062d\u0628\u0627abc'.repeat(1500)} ${MARK}` },
  { key: 'combining', name: '1,000 letters of eight combining marks each, no space', reply: () => `${'a\u0301\u0302\u0303\u0304\u0305\u0306\u0307\u0308'.repeat(1000)} ${MARK}` },
  { key: 'cjk-mixed', name: 'CJK, Hebrew and Latin alternating, 12,000 characters', reply: () => `${'\u6587\u05d0a'.repeat(4000)} ${MARK}` },
  { key: 'stream', name: '1 MB streamed in 10,000 pieces', streamed: true },
  { key: 'calls', name: '20,000 calls', streamed: true, script: toolCallsScript(20000) },
  ...['setext', 'lazy', 'markers', 'pipes', 'mixed'].map((shape) => ({ key: `stream-${shape}`, name: `the ${shape} shape streamed in 200 pieces`, streamed: shape })),
  // Not a reply: text pasted into the message box through the clipboard (BENCH_PASTE_MB, default 20 MB; the
  // box keeps what a message may hold).
  { key: 'paste', name: `a paste of ${Number(process.env.BENCH_PASTE_MB || 20)} MB into the message box`, paste: Number(process.env.BENCH_PASTE_MB || 20) },
];

// In the page: a 10 ms ticker that keeps the largest gap between its ticks, and the reply's last text.
const PROBE = `
  window.__probe = (() => {
    let last = performance.now();
    let gap = 0;
    const timer = setInterval(() => { const now = performance.now(); gap = Math.max(gap, now - last); last = now; }, 10);
    return { gap: () => Math.max(gap, performance.now() - last), stop: () => clearInterval(timer) };
  })();
  window.__lastText = (root) => {
    let node = root?.lastChild;
    while (node) {
      if (node.nodeType === Node.TEXT_NODE && node.data.trim() !== '') return node.data;
      if (node.nodeType === Node.ELEMENT_NODE && node.lastChild) { node = node.lastChild; continue; }
      while (node && node !== root && !node.previousSibling) node = node.parentNode;
      if (!node || node === root) return '';
      node = node.previousSibling;
    }
    return '';
  };`;

const WATCH = `
  const [mark, startAt, done] = arguments;
  const reply = () => [...document.querySelectorAll('[data-role="assistant"]')].pop();
  const start = startAt();
  const watch = () => {
    if (window.__lastText(reply()).endsWith(mark)) {
      const shown = performance.now() - start();
      setTimeout(() => { window.__probe.stop(); done({ shown, gap: window.__probe.gap() }); }, 2000);
    } else setTimeout(watch, 10);
  };
  watch();`;

async function openStored(app, memory) {
  await app.navigate('kestrune://app/chat');
  await waitFor(
    () => app.execute(`return [...document.querySelectorAll('nav[aria-label="Conversations"] button')].some((b) => b.textContent === 'Hostile')`),
    { what: 'the conversation list', timeout: 60000 },
  );
  await app.execute(PROBE);
  memory.start();
  return app.executeAsync(
    WATCH.replace(
      'const start = startAt();',
      `const entry = [...document.querySelectorAll('nav[aria-label="Conversations"] button')].find((b) => b.textContent === 'Hostile');
       const begun = performance.now();
       entry.click();
       const start = () => begun;`,
    ),
    MARK,
    null,
  );
}

async function streamInView(app) {
  await app.navigate('kestrune://app/chat');
  await waitFor(() => app.execute('return document.querySelector(\'textarea[placeholder="Type a message..."]\') !== null'), {
    what: 'the chat page with the model',
  });
  await app.execute(`${PROBE}
    window.__first = 0;
    window.__kestrune.listen('chat-stream', () => { if (!window.__first) window.__first = performance.now(); });
    const box = document.querySelector('textarea[placeholder="Type a message..."]');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, 'go');
    box.dispatchEvent(new Event('input', { bubbles: true }));`);
  await waitFor(() => app.execute('return document.querySelector(\'textarea[placeholder="Type a message..."]\').value === "go"'), { what: 'the typed text' });
  const result = await app.executeAsync(
    WATCH.replace(
      'const start = startAt();',
      `document.querySelector('textarea[placeholder="Type a message..."]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
       const start = () => window.__first;`,
    ),
    MARK,
    null,
  );
  await waitFor(() => app.execute('return !document.querySelector(\'button[disabled]\')?.textContent.includes("...")'), {
    what: 'the send to end',
    timeout: TIMEOUT,
  });
  return result;
}

// A real paste through the clipboard: Ctrl+C on a selection hands the clipboard `megabytes` MB of lines of
// text (from a copy listener), then Ctrl+V in the message box. Figures from the Ctrl+V key to the frame in
// which the box holds its text.
async function pasteInBox(app, megabytes, memory) {
  await app.navigate('kestrune://app/chat');
  await waitFor(() => app.execute('return document.querySelector(\'textarea[placeholder="Type a message..."]:not([disabled])\') !== null'), {
    what: 'the message box',
    timeout: 60000,
  });
  // Ctrl+C on a word typed in the box; Ctrl+V then puts the clipboard's text in its place.
  await app.execute('document.querySelector(\'textarea[placeholder="Type a message..."]\').focus()');
  await pressKeys(app, 'w');
  await app.execute(
    `const line = 'The quick brown fox jumps over the lazy dog, again and again, line after line.\\n';
     const text = line.repeat(Math.ceil(arguments[0] * 1e6 / line.length));
     document.addEventListener('copy', (event) => { event.clipboardData.setData('text/plain', text); event.preventDefault(); }, { once: true });
     document.querySelector('textarea[placeholder="Type a message..."]').select();`,
    megabytes,
  );
  await pressKeys(app, [Keys.control, 'c']);
  await app.execute(`${PROBE}
    const box = document.querySelector('textarea[placeholder="Type a message..."]');
    box.select();
    window.__pasteAt = 0;
    document.addEventListener('keydown', (event) => { if (event.ctrlKey && event.key === 'v') window.__pasteAt = performance.now(); }, { capture: true, once: true });`);
  memory.start();
  await pressKeys(app, [Keys.control, 'v']);
  return app.executeAsync(`
    const done = arguments[arguments.length - 1];
    const box = document.querySelector('textarea[placeholder="Type a message..."]');
    const watch = () => {
      if (box.value.length > 1) {
        requestAnimationFrame(() => {
          const shown = performance.now() - window.__pasteAt;
          setTimeout(() => { window.__probe.stop(); done({ shown, gap: window.__probe.gap(), kept: box.value.length }); }, 2000);
        });
      } else setTimeout(watch, 10);
    };
    watch();`);
}

// The resident memory of the app's web processes, sampled every 50 ms from `start` on; `stop` gives how far
// it rose above what they held at the start.
function memoryWatch(app) {
  const resident = () =>
    descendantsRunning(app.appPid(), 'WebKitWebProcess').reduce((sum, pid) => {
      try {
        return sum + Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
      } catch {
        return sum;
      }
    }, 0);
  let before = 0;
  let peak = 0;
  let sampler;
  return {
    start() {
      before = peak = resident();
      sampler = setInterval(() => (peak = Math.max(peak, resident())), 50);
    },
    stop() {
      clearInterval(sampler);
      return Math.max(peak, resident()) - before;
    },
  };
}

// The pieces of a streamed case: the 1 MB reply, or a stored case's reply in 200 pieces.
const streamedOf = (item) =>
  item.streamed === true ? streamedPieces() : piecesOf(CASES.find((other) => other.key === item.streamed).reply(), 200);

async function runCase(display, item) {
  const home = await makeHome();
  let app;
  const figures = [];
  try {
    const port = await freePort();
    prepareHome(home, port, item.script ?? { chat_rules: [titleRule], chat: [{ status: 200, sse: sseOf(item.streamed ? streamedOf(item) : ['ok']) }] });
    app = await AppSession.start({ home, display });
    if (item.streamed || item.paste) await startServer(app, waitFor);
    const hostile = await check(await app.invoke('create_conversation', { model: 'tiny.gguf', systemPrompt: '' }));
    if (!item.streamed && !item.paste) {
      await check(await app.invoke('save_message', { conversationId: hostile.id, role: 'user', content: 'show me' }));
      await check(await app.invoke('save_message', { conversationId: hostile.id, role: 'assistant', content: item.reply() }));
      await check(await app.invoke('update_conversation_title', { id: hostile.id, title: 'Hostile' }));
      // The list puts the most recently changed conversation first, and the page opens it: the small one.
      await new Promise((resolve) => setTimeout(resolve, 1100));
      const small = await check(await app.invoke('create_conversation', { model: 'tiny.gguf', systemPrompt: '' }));
      await check(await app.invoke('save_message', { conversationId: small.id, role: 'user', content: 'hi' }));
    }
    await app.command('POST', '/timeouts', { script: TIMEOUT });
    for (let round = 0; round < ROUNDS; round++) {
      try {
        const memory = memoryWatch(app);
        const figure = item.paste
          ? await pasteInBox(app, item.paste, memory)
          : item.streamed ? (memory.start(), await streamInView(app)) : await openStored(app, memory);
        figures.push({ ...figure, rise: memory.stop() });
      } catch (error) {
        figures.push({ error: String(error.message ?? error).slice(0, 200) });
        break;
      }
    }
  } finally {
    if (app) {
      await app.invoke('server_stop', {}).catch(() => {});
      await app.stop();
    }
    await removeHome(home);
  }
  return figures;
}

const wanted = (process.env.BENCH_HOSTILE ?? '').split(',').filter(Boolean);
const display = await startDisplay();
try {
  console.log(`Hostile replies (median of ${ROUNDS}; target: shown within 1 s, no gap over 200 ms, web process under +300 MiB):`);
  for (const item of CASES) {
    if (wanted.length > 0 && !wanted.includes(item.key)) continue;
    const figures = await runCase(display.display, item);
    const good = figures.filter((figure) => figure.error === undefined);
    const failed = figures.find((figure) => figure.error !== undefined);
    const line = good.length > 0
      ? `shown ${fmt(median(good.map((f) => f.shown)))}, longest gap ${fmt(median(good.map((f) => f.gap)))}, ` +
        `web process +${(Math.max(...good.map((f) => f.rise)) / 1048576).toFixed(0)} MiB at most` +
        (item.paste ? `, the box kept ${good[0].kept.toLocaleString('en-US')} characters` : '')
      : 'not shown';
    console.log(`  ${item.name}: ${line}${failed ? ` (a round failed: ${failed.error})` : ''}`);
  }
} finally {
  await display.stop();
}
