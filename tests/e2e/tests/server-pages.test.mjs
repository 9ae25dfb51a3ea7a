// The Local Server and Console pages in the real window, driving the fake llama-server: choosing and
// starting a model, a refused setting, the endpoint tests, the aider file written by the CLI card, the
// server's output arriving live on the console, and pictures of both pages in both themes.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { AppSession, freePort, repoRoot, sleep, useDisplay, waitFor } from '../lib/harness.mjs';
import { clickFound, Keys, pressKeys, settledScroll } from '../lib/view.mjs';

const fakeLlamaServer = path.join(repoRoot, 'build/fakes/llama-server');

// Longer than the console is wide, of short words only: it must wrap between them.
const longLine = `slot update: ${'the second slot keeps its prompt cache warm across requests, '.repeat(7).trim()}`;

const serverOutput = [
  { stream: 'stdout', text: 'main: loading model tiny.gguf\n' },
  { stream: 'stderr', text: 'warn: no GPU found, running on the CPU\n', delay_ms: 300 },
  { stream: 'stdout', text: 'main: server is listening on http://127.0.0.1\n', delay_ms: 300 },
  { stream: 'stdout', text: `${longLine}\n`, delay_ms: 300 },
];

async function homeWithServer(env) {
  const home = await env.home();
  const dir = path.join(home, '.kestrune');
  fs.mkdirSync(path.join(dir, 'models'), { recursive: true });
  fs.copyFileSync(fakeLlamaServer, path.join(dir, 'llama-server'));
  fs.chmodSync(path.join(dir, 'llama-server'), 0o755);
  fs.writeFileSync(path.join(dir, 'fake-llama.json'), JSON.stringify({ loading_ms: 1500, output: serverOutput }));
  fs.writeFileSync(path.join(dir, 'models', 'tiny.gguf'), 'GGUF');
  const port = await freePort();
  fs.writeFileSync(path.join(dir, 'server-config.json'), JSON.stringify({ port }, null, 2));
  return { home, port };
}

// Elements by what the user sees.
const literal = (text) => (text.includes("'") ? `concat('${text.split("'").join(`', "'", '`)}')` : `'${text}'`);
const byText = (tag, text) => `//${tag}[normalize-space()=${literal(text)}]`;
const fieldByLabel = (label) => `//label[normalize-space()=${literal(label)}]/following-sibling::div[1]//*[self::input or self::select]`;

async function findX(app, xpath, { timeout = 30000 } = {}) {
  return waitFor(
    async () => {
      const found = await app.command('POST', '/elements', { using: 'xpath', value: xpath });
      return found.length > 0 ? Object.values(found[0])[0] : undefined;
    },
    { timeout, what: xpath },
  );
}

async function countX(app, xpath) {
  return (await app.command('POST', '/elements', { using: 'xpath', value: xpath })).length;
}

async function clickX(app, xpath, options) {
  await clickFound(app, () => findX(app, xpath, options));
}

const BACKSPACE = '\uE003';

async function typeInto(app, xpath, text) {
  const id = await findX(app, xpath);
  await app.command('POST', `/element/${id}/value`, { text });
}

async function valueOf(app, xpath) {
  const id = await findX(app, xpath);
  return app.command('GET', `/element/${id}/property/value`);
}

async function textOf(app, css) {
  await app.find(css);
  return app.execute('return document.querySelector(arguments[0]).innerText.trim()', css);
}

const log = '[data-testid="console-log"]';

// The page in both themes at both window sizes, `arrange` run before each picture; then back to the
// window's own size and the dark theme for the tests that follow.
async function pictureEverywhere(app, name, arrange) {
  for (const [width, height] of [
    [1280, 900],
    [900, 650],
  ]) {
    await app.command('POST', '/window/rect', { width, height });
    for (const theme of ['dark', 'light']) {
      await app.execute(`document.documentElement.dataset.theme = '${theme}'`);
      await arrange();
      await app.screenshot(`${name}-${theme}-${width}x${height}`);
    }
  }
  await app.command('POST', '/window/rect', { width: 1200, height: 800 });
  await app.execute(`document.documentElement.dataset.theme = 'dark'`);
}

// The text a copy puts on the clipboard after the given key presses, as the copy event carries it.
async function copyOfKeys(app, ...presses) {
  await app.execute(`window.__copied = null;
    window.addEventListener('copy', (event) => { window.__copied = event.clipboardData.getData('text/plain'); }, { once: true });`);
  await pressKeys(app, ...presses);
  // Null until the copy event came (waitFor takes null for an answer).
  return waitFor(async () => (await app.execute('return window.__copied')) ?? undefined, { what: 'a copy' });
}

async function waitForTextOf(app, css, accept, { timeout = 30000 } = {}) {
  let last = '';
  try {
    return await waitFor(
      async () => {
        last = await textOf(app, css);
        return accept(last) ? last : undefined;
      },
      { timeout, what: `text of ${css}` },
    );
  } catch (error) {
    error.message += ` (last text: ${JSON.stringify(last)})`;
    throw error;
  }
}

describe('the local server and console pages', () => {
  const env = useDisplay({ before, after });
  let app;
  let home;
  let port;

  before(async () => {
    ({ home, port } = await homeWithServer(env));
    app = await AppSession.start({ home, display: env.display });
    await app.execute(`localStorage.setItem('kestrune-show-advanced', 'true')`);
    await app.navigate('kestrune://app/server');
  });
  after(async () => {
    if (app) {
      await app.invoke('server_stop', {}).catch(() => {});
      await app.stop();
    }
  });

  it('shows a refused setting and keeps what the core holds', async () => {
    await app.waitForText('main h1', (t) => t === 'Local Server');
    await waitForTextOf(app, '[data-testid="server-state"]', (t) => t === 'Server Stopped');
    const gpuLayers = fieldByLabel('GPU Layers');
    await waitFor(async () => (await valueOf(app, gpuLayers)) === '99', { what: 'the configuration' });

    // Typed after the 99 already there: ten digits, beyond what a signed 32-bit count holds.
    await typeInto(app, gpuLayers, '99999999');
    await waitForTextOf(app, '[data-testid="server-settings"] [role="alert"]', (t) => t.startsWith('Could not save: invalid args `config`'));
    const kept = (await app.invoke('server_get_config', {})).value;
    assert.equal(kept.n_gpu_layers, 999999999);
    await waitFor(async () => (await valueOf(app, gpuLayers)) === '999999999', { what: 'the field to show the kept value' });
    assert.equal(kept.port, port);

    await typeInto(app, gpuLayers, BACKSPACE.repeat(7));
    await waitFor(async () => (await app.invoke('server_get_config', {})).value.n_gpu_layers === 99, { what: 'the good value' });
    assert.equal(await countX(app, "//*[@role='alert' and starts-with(normalize-space(), 'Could not save')]"), 0);
  });

  it('starts the selected model, shows the endpoint and answers the connectivity tests', async () => {
    assert.equal(await valueOf(app, fieldByLabel('Model')), 'tiny.gguf');
    await clickX(app, byText('button', 'Start Server'));
    await findX(app, byText('button', 'Starting...'), { timeout: 5000 });
    await findX(app, byText('button', 'Unload'), { timeout: 30000 });
    await waitForTextOf(app, '[data-testid="server-state"]', (t) => t === 'Server Running — tiny', { timeout: 20000 });
    assert.equal(await textOf(app, '[data-testid="server-endpoint"]'), `http://localhost:${port}/v1`);
    await findX(app, "//*[normalize-space()='Settings take effect on next model load.']");

    await clickX(app, byText('button', 'Test /v1/models'));
    await waitForTextOf(app, '[data-testid="connectivity-tests"] [data-testid="test-result"]', (t) => /^Success \(200\) — \d+ms/.test(t));
    await clickX(app, byText('button', 'Test Chat (tiny)'));
    await waitFor(async () => (await countX(app, "//*[@data-testid='test-result'][.//pre[normalize-space()='Hello!']]")) === 1, {
      what: 'the chat test result',
    });
  });

  it('writes the aider configuration from the CLI card, keeping the user\'s own file', async () => {
    const file = path.join(home, '.aider.conf.yml');
    const mine = 'openai-api-key: sk-user-key\nmodel: gpt-4o\n';
    fs.writeFileSync(file, mine);
    await clickX(app, "//*[@data-testid='cli-integration']//button[@role='tab' and normalize-space()='aider']");
    await waitForTextOf(app, '[data-testid="cli-preview"]', (t) => t.includes('model: openai/tiny'));
    await clickX(app, "//*[@data-testid='cli-integration']//button[normalize-space()='Setup aider config' or normalize-space()='Configure aider with tiny']");
    await waitForTextOf(app, '[data-testid="cli-integration"] [role="status"]', (t) => t.startsWith('aider configured successfully'));
    assert.equal(
      fs.readFileSync(file, 'utf8'),
      `openai-api-key: rizavudo\nmodel: openai/tiny\nopenai-api-base: http://localhost:${port}/v1\n`,
    );
    assert.equal(fs.readFileSync(`${file}.bak`, 'utf8'), mine);
    const status = await textOf(app, '[data-testid="cli-integration"] [role="status"]');
    assert.match(status, new RegExp(`Config written to ${file}`));
    assert.match(status, new RegExp(`previous file kept as ${file}\\.bak`));

    // The card with its result, in both themes at both window sizes.
    await pictureEverywhere(app, 'cli-card-backup', () =>
      app.execute('document.querySelector(\'[data-testid="cli-integration"] [role="status"]\').scrollIntoView({ block: "center" })'),
    );
  });

  it('pictures the local server page in both themes', async () => {
    for (const theme of ['dark', 'light']) {
      await app.execute(`localStorage.setItem('kestrune-theme', '${theme}')`);
      await app.navigate('kestrune://app/server');
      await waitForTextOf(app, '[data-testid="server-state"]', (t) => t.startsWith('Server Running'));
      await app.find('[data-testid="cli-tool"]');
      await app.screenshot(`server-page-${theme}`);
      await app.execute('document.querySelector("main").scrollTo(0, document.querySelector("main").scrollHeight)');
      await app.screenshot(`server-page-${theme}-lower`);
    }
  });

  it('shows the kept output, then new lines live, filtered', async () => {
    await clickX(app, "//nav//a[@href='/console']");
    await app.waitForText('main h1', (t) => t === 'Console');
    // Every line the core kept is shown (counted once the page has taken them all in, not while they come).
    const before = (await app.invoke('server_get_logs', {})).value.length;
    assert.ok(before >= 3, `kept lines: ${before}`);
    await waitForTextOf(app, '[data-testid="console-footer"]', (t) => t === `${before} lines`);

    // A restart prints the output again, and the server's own "listening" line after it; it arrives while the
    // page is shown. The stopped server may or may not get its own farewell line ("received signal 15, ...")
    // out before it ends, so one more line is allowed.
    const restart = app.invoke('server_load_model', { name: 'tiny.gguf' });
    const expected = [before + serverOutput.length + 1, before + serverOutput.length + 2].map((n) => `${n} lines`);
    await waitForTextOf(app, '[data-testid="console-footer"]', (t) => expected.includes(t), { timeout: 20000 });
    assert.deepEqual(await restart, { ok: true, value: null });
    assert.equal(
      await app.execute(`return [...document.querySelectorAll('[data-testid="console-log"] [data-tone]')]
        .filter((line) => line.textContent.startsWith('warn: no GPU')).map((line) => line.dataset.tone).join()`),
      'warning,warning',
    );

    await typeInto(app, "//input[@placeholder='Filter logs...']", 'WARN');
    const filtered = await waitForTextOf(app, '[data-testid="console-footer"]', (t) => t.includes('filtered'));
    assert.match(filtered, /^\d+ lines? \(filtered from \d+\)$/);
    await app.screenshot('console-page-light');
    await app.execute(`localStorage.setItem('kestrune-theme', 'dark')`);
    await app.navigate('kestrune://app/console');
    await waitForTextOf(app, '[data-testid="console-footer"]', (t) => /^\d+ lines$/.test(t));
    await app.screenshot('console-page-dark');
  });

  it('wraps long lines between words in a small window, in both themes', async () => {
    // The words of the line that are drawn over more than one row; the line itself must wrap. False while
    // the line is not drawn yet (the footer counts the lines before they are all drawn), so it is waited for.
    const brokenWords = () =>
      app.execute(
        `const line = [...document.querySelectorAll('[data-testid="console-log"] [data-tone]')].find((l) => l.textContent === arguments[0]);
         if (!line) return false;
         const rows = (range) => new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
         const whole = document.createRange();
         whole.selectNodeContents(line);
         const broken = [];
         let at = 0;
         for (const word of arguments[0].split(' ')) {
           const range = document.createRange();
           range.setStart(line.firstChild, at);
           range.setEnd(line.firstChild, at + word.length);
           if (rows(range) > 1) broken.push(word);
           at += word.length + 1;
         }
         return { rows: rows(whole), broken };`,
        longLine,
      );
    for (const [width, height] of [[1280, 900], [900, 650]]) {
      await app.resizeViewport(width, height);
      for (const theme of ['dark', 'light']) {
        await app.execute(`localStorage.setItem('kestrune-theme', '${theme}')`);
        await app.navigate('kestrune://app/console');
        await waitForTextOf(app, '[data-testid="console-footer"]', (t) => /^\d+ lines$/.test(t));
        const shown = await waitFor(brokenWords, { what: 'the long line' });
        assert.ok(shown.rows > 1, `the long line takes ${shown.rows} row(s)`);
        assert.deepEqual(shown.broken, []);
        await app.screenshot(`console-${width}x${height}-${theme}`);
      }
    }
    await app.resizeViewport(1280, 900);
  });

  it('follows a long log to its newest line and scrolls back to its oldest kept one', async () => {
    // The lines within the log's visible area, top to bottom.
    const visibleLines = () =>
      app.execute(`const log = document.querySelector('[data-testid="console-log"]').getBoundingClientRect();
        return [...document.querySelectorAll('[data-testid="console-log"] [data-tone]')]
          .filter((line) => { const r = line.getBoundingClientRect(); return r.bottom > log.top && r.top < log.bottom; })
          .map((line) => line.textContent);`);
    // A counted flood, more lines than the page keeps however slowly a busy machine lets them out; the file
    // tells when the last one is written.
    const flooded = path.join(home, 'long-log-done');
    fs.rmSync(flooded, { force: true });
    fs.writeFileSync(
      path.join(home, '.kestrune', 'fake-llama.json'),
      JSON.stringify({ flood: { stream: 'stdout', lines_per_second: 2000, lines: 6000, text: 'long log', then_touch: flooded } }),
    );
    await app.navigate('kestrune://app/console');
    await app.waitForText('main h1', (t) => t === 'Console');
    assert.deepEqual(await app.invoke('server_load_model', { name: 'tiny.gguf' }), { ok: true, value: null });
    // Once the flood is over, the core's newest line is the flood's last.
    await waitFor(() => fs.existsSync(flooded), { timeout: 60000, what: 'the end of the flood' });
    await waitFor(async () => (await app.invoke('server_get_logs', {})).value.at(-1) === 'flood 5999 long log', { what: 'the last line in the core' });
    const newest = (await app.invoke('server_get_logs', {})).value.at(-1);
    assert.match(newest, /^flood \d+ long log$/);
    await waitForTextOf(app, '[data-testid="console-footer"]', (t) => t === '5000 lines', { timeout: 30000 });
    // Following the end: the flood's last line is on screen, and only lines near the view are drawn.
    await waitFor(async () => (await visibleLines()).at(-1) === newest, { what: 'the newest line at the end' });
    const drawn = await app.execute(`return document.querySelectorAll('[data-testid="console-log"] [data-tone]').length`);
    assert.ok(drawn < 300, `${drawn} lines drawn`);

    await app.execute(`document.querySelector('[data-testid="console-log"]').scrollTop = 0`);
    await app.waitForText('main header button[aria-pressed]', (t) => t === 'Auto-scroll off');
    const oldest = await waitFor(async () => (await visibleLines())[0], { what: 'the oldest kept line' });
    // The kept lines are the newest 5000; lines the page could not take in are replaced by a note of how many.
    assert.ok(/^flood \d+ long log$/.test(oldest) || /^\[\d+ lines dropped/.test(oldest), oldest);
    assert.notEqual(oldest, newest);
    await app.screenshot('console-long-log-top');

    await clickX(app, byText('button', 'Auto-scroll off'));
    await waitFor(async () => (await visibleLines()).at(-1) === newest, { what: 'the newest line again' });

    // Keys after a click on a line: up a few pages, then to the very top and the very end.
    await clickX(app, `//*[@data-testid='console-log']//*[@data-tone][normalize-space()='${newest}']`);
    await pressKeys(app, Keys.pageUp, Keys.pageUp, Keys.pageUp);
    const up = await settledScroll(app, log);
    assert.ok(up.top + up.view < up.height - 3 * (up.view / 2), `three pages up stopped at ${up.top} of ${up.height - up.view}`);
    await pressKeys(app, Keys.home);
    assert.equal((await settledScroll(app, log)).top, 0);
    assert.equal((await visibleLines())[0], oldest);
    await pressKeys(app, Keys.end);
    const end = await settledScroll(app, log);
    assert.ok(end.top + end.view >= end.height - 1, `End stopped at ${end.top} of ${end.height - end.view}`);
    await waitFor(async () => (await visibleLines()).at(-1) === newest, { what: 'the newest line after End' });

    // Ctrl+A, Ctrl+C with the focus in the log copies every kept line, not the page around it.
    const copied = await copyOfKeys(app, [Keys.control, 'a'], [Keys.control, 'c']);
    const lines = copied.split('\n');
    assert.equal(lines.length, 5000);
    assert.equal(lines[0], oldest);
    assert.equal(lines.at(-1), newest);
    assert.ok(lines.every((line) => /^flood \d+ long log$/.test(line) || /^\[\d+ lines dropped/.test(line)), 'only log lines');
    await typeInto(app, "//input[@placeholder='Filter logs...']", '99');
    await waitForTextOf(app, '[data-testid="console-footer"]', (t) => t.includes('filtered'));
    // A click on a line the filtered view shows once its rows are drawn where they stay: a line drawn
    // outside the view would be scrolled to first, and the rows drawn again under the pointer.
    await settledScroll(app, log);
    const shownLine = await waitFor(async () => {
      const shown = await visibleLines();
      return shown.length > 0 && shown.every((line) => line.includes('99')) ? shown.at(-1) : undefined;
    }, { what: 'the filtered lines drawn' });
    const count = Number((await textOf(app, '[data-testid="console-footer"]')).split(' ')[0]);
    await clickX(app, `//*[@data-testid='console-log']//*[@data-tone][normalize-space()='${shownLine}']`);
    const filtered = (await copyOfKeys(app, [Keys.control, 'a'], [Keys.control, 'c'])).split('\n');
    assert.equal(filtered.length, count);
    assert.ok(filtered.every((line) => line.includes('99')));
    await typeInto(app, "//input[@placeholder='Filter logs...']", BACKSPACE.repeat(2));
  });

  it('holds the line read at the top while new lines push the oldest out', async () => {
    const visibleLines = () =>
      app.execute(`const log = document.querySelector('[data-testid="console-log"]').getBoundingClientRect();
        return [...document.querySelectorAll('[data-testid="console-log"] [data-tone]')]
          .map((line) => ({ text: line.textContent, top: line.getBoundingClientRect().top - log.top }))
          .filter((line) => line.top >= 0 && line.top < log.height);`);
    // The log fills to its limit at once, then 200 lines a second keep coming.
    const filled = path.join(home, 'fill-done');
    fs.rmSync(filled, { force: true });
    fs.writeFileSync(
      path.join(home, '.kestrune', 'fake-llama.json'),
      JSON.stringify({
        flood: { stream: 'stdout', lines_per_second: 4000, lines: 8000, text: 'fill', then_touch: filled },
        ticker: { every_ms: 5, text: 'tick ' },
      }),
    );
    await app.navigate('kestrune://app/console');
    await app.waitForText('main h1', (t) => t === 'Console');
    assert.deepEqual(await app.invoke('server_load_model', { name: 'tiny.gguf' }), { ok: true, value: null });
    await waitForTextOf(app, '[data-testid="console-footer"]', (t) => t === '5000 lines', { timeout: 30000 });
    // Only the ticker's lines from here on (a busy machine lets the fill out more slowly).
    await waitFor(() => fs.existsSync(filled), { timeout: 60000, what: 'the end of the fill' });
    // The log followed its end all through the fill, while the oldest lines went.
    assert.equal(await textOf(app, 'main header button[aria-pressed]'), 'Auto-scroll on');
    await clickX(app, `(//*[@data-testid='console-log']//*[@data-tone])[last()]`);
    await pressKeys(app, Keys.pageUp, Keys.pageUp, Keys.pageUp, Keys.pageUp);
    await app.waitForText('main header button[aria-pressed]', (t) => t === 'Auto-scroll off');
    // The line read once the keys' glide is over: the top line standing still for half a second. (The scroll
    // offset itself is no sign: keeping the place while the oldest lines go moves it.)
    let last;
    let since = Date.now();
    const read = await waitFor(
      async () => {
        const top = (await visibleLines())[0];
        if (!top || !last || top.text !== last.text || Math.abs(top.top - last.top) > 1) {
          last = top;
          since = Date.now();
          return undefined;
        }
        return Date.now() - since >= 500 ? top : undefined;
      },
      { timeout: 30000, interval: 100, what: 'the line read at the top to stand still' },
    );
    const newest = async () => Number((await app.invoke('server_get_logs', {})).value.at(-1).split(' ').at(-1));
    const before = await newest();
    await sleep(3000);
    // More than a hundred lines came, each pushing out the oldest, and the line read is where it was.
    assert.ok((await newest()) > before + 100, 'lines came');
    assert.equal(await textOf(app, '[data-testid="console-footer"]'), '5000 lines');
    const now = (await visibleLines()).find((line) => line.text === read.text);
    assert.ok(now, `${read.text} left the view: ${JSON.stringify((await visibleLines())[0])}`);
    assert.ok(Math.abs(now.top - read.top) <= 1, `${read.text} moved from ${read.top} to ${now.top}`);
  });

  it('unloads the model again', async () => {
    await app.navigate('kestrune://app/server');
    await clickX(app, byText('button', 'Unload'));
    await findX(app, byText('button', 'Start Server'), { timeout: 30000 });
    await waitForTextOf(app, '[data-testid="server-state"]', (t) => t === 'Server Stopped', { timeout: 20000 });
  });

  it('offers Stop Server for a server that runs but does not answer its health check', async () => {
    // The next start runs a server whose health check never answers in time.
    fs.writeFileSync(path.join(home, '.kestrune', 'fake-llama.json'), JSON.stringify({ health: { delay_ms: 120000 } }));
    await clickX(app, byText('button', 'Start Server'));
    await waitForTextOf(app, '[data-testid="server-state"]', (t) => t === 'Server Not Answering', { timeout: 30000 });
    // One state, one word: the sidebar reads it as the page does.
    await waitForTextOf(app, '[data-testid="server-status"]', (t) => t === 'Server Not Answering');
    const note = await textOf(app, '[data-testid="server-not-answering"]');
    assert.match(note, /^The llama-server process is running but does not answer its health check/);
    await findX(app, byText('button', 'Stop Server'));
    await pictureEverywhere(app, 'server-not-answering', () => app.execute('document.querySelector("main").scrollTo(0, 0)'));

    await clickX(app, byText('button', 'Stop Server'));
    await waitForTextOf(app, '[data-testid="server-state"]', (t) => t === 'Server Stopped', { timeout: 20000 });
    assert.equal((await app.invoke('get_llm_memory', {})).value.running, false);
    assert.equal(await countX(app, byText('button', 'Stop Server')), 0);
  });

  it('says Stop Server cannot stop a server this app did not start, which goes on running', async () => {
    const configured = (await app.invoke('server_get_config', {})).value.port;
    const script = path.join(home, 'outside-llama.json');
    fs.writeFileSync(script, '{}');
    const outside = spawn(fakeLlamaServer, ['--port', String(configured), '--host', '127.0.0.1'], {
      env: { ...process.env, KESTRUNE_FAKE_LLAMA_SCRIPT: script },
      stdio: 'ignore',
    });
    try {
      await waitForTextOf(app, '[data-testid="server-state"]', (t) => t.startsWith('Server Running'), { timeout: 30000 });
      await clickX(app, byText('button', 'Stop Server'));
      const refusal = `Failed to stop server: The server on port ${configured} was not started by Kestrune; stop it where it was started.`;
      await waitForTextOf(app, '[data-testid="server-status-card"] [role="alert"]', (t) => t === refusal);
      assert.equal(outside.exitCode, null);
      assert.equal(outside.signalCode, null);
      assert.ok((await app.invoke('server_health', {})).value.connected);
      assert.ok((await textOf(app, '[data-testid="server-state"]')).startsWith('Server Running'));
      await pictureEverywhere(app, 'server-stop-refused', () => app.execute('document.querySelector("main").scrollTo(0, 0)'));
    } finally {
      outside.kill('SIGKILL');
    }
    await waitForTextOf(app, '[data-testid="server-state"]', (t) => t === 'Server Stopped', { timeout: 30000 });
  });
});
