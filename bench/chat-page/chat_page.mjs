// Figures of the chat page in the real window, against the fake llama-server:
//  - stream: 20,000 small pieces sent as fast as the fake can. Baseline: chat_stream invoked through the page
//    bridge with only a counting listener (no view), from its first event to its answer. Chat view: the same
//    stream sent from the chat page, from its first event to the frame in which the final text is on screen.
//    Prints both times and the ratio view / chat_stream (median of BENCH_ROUNDS, default 3), and how many
//    chat-stream events each took (pieces the page has not taken in yet arrive joined).
//  - open: a stored conversation of 1,000 messages (Markdown, tables and code) selected in the list, from
//    the click to the frame that shows its last message; median of 5.
import { AppSession, freePort, makeHome, removeHome, startDisplay, waitFor } from '../../tests/e2e/lib/harness.mjs';
import { check, fmt, median, prepareHome, sseOf, startServer, titleRule } from './common.mjs';

const PIECES = 20000;
const ROUNDS = Number(process.env.BENCH_ROUNDS || 3);
const MESSAGES = 1000;
const OPENS = 5;
const MARK = 'END-OF-STREAM';

// The pieces of one stream, words of one letter: every stream gets a letter of its own, so that nothing the
// page drew in one round is the same text in the next.
function streamPieces(letter) {
  const pieces = [];
  for (let i = 0; i < PIECES - 1; i++) pieces.push(i % 12 === 11 ? `${letter}\n\n` : `${letter} `);
  pieces.push(MARK);
  return pieces;
}

// The question that asks for the stream of `round` (baseline or view).
const question = (round, side) => `go [round-${round}-${side}]`;

function streamScript() {
  const rules = [];
  for (let round = 0; round < ROUNDS; round++) {
    ['base', 'view'].forEach((side, index) => {
      const letter = String.fromCharCode(0x61 + ((2 * round + index) % 26));
      rules.push({ contains: question(round, side), response: { status: 200, sse: sseOf(streamPieces(letter)) } });
    });
  }
  return { chat_rules: [titleRule, ...rules] };
}

// chat_stream through the bridge with one counting listener and no view.
async function baseline(app, round) {
  return app.executeAsync(
    `const [question, done] = arguments;
     let first = 0;
     let count = 0;
     window.__kestrune.listen('chat-stream', (e) => {
       if (e.payload.conversation_id !== 'bench-baseline') return;
       if (count++ === 0) first = performance.now();
     }).then((unlisten) =>
       window.__kestrune.invoke('chat_stream', {
         conversationId: 'bench-baseline', model: 'tiny.gguf', messages: [{ role: 'user', content: question }],
         temperature: null, numCtx: null, mcpServerIds: [],
       }).then((text) => { unlisten(); done({ ms: performance.now() - first, count, length: text.length }); },
               (error) => done({ error: String(error) })));`,
    question(round, 'base'),
  );
}

// The same stream sent from the chat page: first event to the frame in which the final text is on screen.
async function throughView(app, round) {
  await app.execute(`
    window.__bench = { first: 0, shown: 0, count: 0 };
    window.__kestrune.listen('chat-stream', (e) => {
      if (!window.__bench.first) window.__bench.first = performance.now();
      window.__bench.count++;
    })
      .then((unlisten) => (window.__bench.unlisten = unlisten));
    const root = () => document.querySelector('[data-testid="conversation"]');
    const watch = () => {
      if (window.__bench.first && root()?.textContent.includes(${JSON.stringify(MARK)})) window.__bench.shown = performance.now();
      else requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
    const box = document.querySelector('textarea[placeholder="Type a message..."]');
    const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
    set.call(box, ${JSON.stringify(question(round, 'view'))});
    box.dispatchEvent(new Event('input', { bubbles: true }));`);
  await waitFor(() => app.execute('return document.querySelector(\'textarea[placeholder="Type a message..."]\').value.startsWith("go ")'), { what: 'the typed text' });
  await app.execute(`
    document.querySelector('textarea[placeholder="Type a message..."]')
      .dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`);
  const result = await waitFor(() => app.execute('return window.__bench.shown ? { first: window.__bench.first, shown: window.__bench.shown } : false'), { timeout: 300000, what: 'the final text' });
  const count = await app.execute('return window.__bench.count');
  await waitFor(() => app.execute('return !document.querySelector(\'button[disabled]\')?.textContent.includes("...")'), { what: 'the send to end' });
  await app.execute('window.__bench.unlisten?.()');
  return { ms: result.shown - result.first, count };
}

function storedMessage(i) {
  if (i % 2 === 0) return `Question ${i}: how do I write a function that adds **two numbers** in \`Python\`?`;
  return [
    `### Answer ${i}`,
    '',
    'You can write it like this:',
    '',
    '```python',
    'def add(a, b):',
    '    """Adds two numbers."""',
    '    return a + b',
    '```',
    '',
    '| a | b | add(a, b) |',
    '|---|---|---|',
    '| 1 | 2 | 3 |',
    '',
    '- works for *ints*',
    '- and ~~strings~~ floats',
    '',
    `Last line of message ${i}.`,
  ].join('\n');
}

async function openBigConversation(app) {
  const big = await check(await app.invoke('create_conversation', { model: 'tiny.gguf', systemPrompt: '' }));
  const saved = await app.executeAsync(
    `const [id, count, done] = arguments;
     const text = ${storedMessage.toString()};
     (async () => {
       for (let i = 0; i < count; i++) {
         await window.__kestrune.invoke('save_message', { conversationId: id, role: i % 2 ? 'assistant' : 'user', content: text(i) });
       }
     })().then(() => done(null), (e) => done(String(e)));`,
    big.id,
    MESSAGES,
  );
  if (saved !== null) throw new Error(`saving the messages failed: ${saved}`);
  await check(await app.invoke('update_conversation_title', { id: big.id, title: 'Big conversation' }));
  const small = await check(await app.invoke('create_conversation', { model: 'tiny.gguf', systemPrompt: '' }));
  await check(await app.invoke('save_message', { conversationId: small.id, role: 'user', content: 'hi' }));
  await check(await app.invoke('update_conversation_title', { id: small.id, title: 'Small conversation' }));

  const times = [];
  for (let i = 0; i < OPENS; i++) {
    await app.navigate('kestrune://app/chat');
    await waitFor(
      () => app.execute(`return [...document.querySelectorAll('nav[aria-label="Conversations"] button')].some((b) => b.textContent === 'Big conversation')`),
      { what: 'the conversation list', timeout: 60000 },
    );
    const ms = await app.executeAsync(
      `const [last, done] = arguments;
       const entry = [...document.querySelectorAll('nav[aria-label="Conversations"] button')].find((b) => b.textContent === 'Big conversation');
       if (!entry) {
         done('no entry among ' + [...document.querySelectorAll('nav[aria-label="Conversations"] button')].map((b) => b.textContent).join(', '));
         return;
       }
       const start = performance.now();
       entry.click();
       const watch = () => {
         if (document.querySelector('[data-testid="conversation"]')?.textContent.includes(last)) done(performance.now() - start);
         else requestAnimationFrame(watch);
       };
       requestAnimationFrame(watch);`,
      `Last line of message ${MESSAGES - 1}.`,
    );
    if (typeof ms !== 'number') throw new Error(ms);
    times.push(ms);
  }
  return times;
}

const display = await startDisplay();
const home = await makeHome();
let app;
try {
  const port = await freePort();
  prepareHome(home, port, streamScript());
  app = await AppSession.start({ home, display: display.display });
  await startServer(app, waitFor);

  const base = [];
  const view = [];
  const baseEvents = [];
  const viewEvents = [];
  for (let round = 0; round < ROUNDS; round++) {
    await app.navigate('kestrune://app/');
    const b = await baseline(app, round);
    if (b.error) throw new Error(b.error);
    base.push(b.ms);
    baseEvents.push(b.count);

    const conversation = await check(await app.invoke('create_conversation', { model: 'tiny.gguf', systemPrompt: '' }));
    await app.navigate('kestrune://app/chat');
    await waitFor(() => app.execute('return document.querySelector(\'textarea[placeholder="Type a message..."]\') !== null'), {
      what: 'the chat page with the model',
    });
    const v = await throughView(app, round);
    view.push(v.ms);
    viewEvents.push(v.count);
    await check(await app.invoke('delete_conversation', { id: conversation.id }));
  }
  console.log(`Stream of ${PIECES} pieces (median of ${ROUNDS}), first event to final text:`);
  console.log(`  chat_stream alone ${fmt(median(base))}, chat view ${fmt(median(view))}, ratio view/chat_stream ${(median(view) / median(base)).toFixed(2)}`);
  console.log(`  chat-stream events (median): chat_stream alone ${median(baseEvents)}, chat view ${median(viewEvents)}`);
  console.log(`  each round: chat_stream alone ${base.map((ms) => ms.toFixed(0)).join(', ')}; chat view ${view.map((ms) => ms.toFixed(0)).join(', ')}`);

  const opens = await openBigConversation(app);
  console.log(`\nOpening a stored conversation of ${MESSAGES} messages (Markdown, tables, code), click to last message shown:`);
  console.log(`  median ${fmt(median(opens))}, min ${fmt(Math.min(...opens))}, max ${fmt(Math.max(...opens))}`);
} finally {
  if (app) {
    await app.invoke('server_stop', {}).catch(() => {});
    await app.stop();
  }
  await removeHome(home);
  await display.stop();
}
