// Figures of the app under log floods, in the real window against the fakes:
//  - llama: the fake llama-server prints BENCH_LLAMA_RATE lines a second (default 100,000) for
//    BENCH_LLAMA_SECONDS (default 25) while the Console page is open;
//  - mcp: a kept fake MCP server writes short lines to its error output as fast as the pipe takes them for
//    BENCH_MCP_SECONDS (default 20) while its console is open on the MCP page.
// For each: the peak memory (RSS) of the app's processes together (kestrune and its WebKit processes,
// not the servers), the slowest answer of the page to a script while the flood runs (sampled every
// 250 ms), and how long after the flood the app's CPU use is back under 5 % of one core.
//  - commands: the page sends BENCH_COMMANDS (default 10,000) `server_health` calls at once against an
//    endpoint that holds every request BENCH_COMMAND_HOLD_MS (default 5000); the app must live and settle
//    every call (answered or refused); the slowest at-once command meanwhile (timed in the page, every
//    250 ms), the app's peak thread count and the time until the last call settled.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { prepareFakeServerHome } from '../lib/fakeServerHome.mjs';
import { AppSession, descendantsRunning, freePort, isRunning, makeHome, removeHome, sleep, startDisplay, waitFor } from '../../tests/e2e/lib/harness.mjs';

const fakes = process.env.KESTRUNE_FAKES ?? path.resolve('build/fakes');
const LLAMA_RATE = Number(process.env.BENCH_LLAMA_RATE || 100000);
const LLAMA_SECONDS = Number(process.env.BENCH_LLAMA_SECONDS || 25);
const MCP_SECONDS = Number(process.env.BENCH_MCP_SECONDS || 20);
// The page open during the llama-server flood ("/console"; "/" shows what the road to the page costs alone).
const LLAMA_ROUTE = process.env.BENCH_LLAMA_ROUTE || '/console';
const COMMANDS = Number(process.env.BENCH_COMMANDS || 10000);
const COMMAND_HOLD_MS = Number(process.env.BENCH_COMMAND_HOLD_MS || 5000);
const TICK = 1e9 / 100; // clock ticks per second: 100 on Linux

// kestrune and the WebKit processes under it (not llama-server or MCP servers).
const appProcesses = (app) => [app.appPid(), ...descendantsRunning(app.appPid(), 'WebKit')];

function rssBytes(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
    return m ? Number(m[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

function cpuTicks(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
}

const mib = (bytes) => `${(bytes / 1048576).toFixed(0)} MiB`;

// Samples while `running()` holds: peak memory and the slowest script answer.
async function watch(app, running) {
  let peak = 0;
  let slowest = 0;
  let answers = 0;
  while (running()) {
    const pids = appProcesses(app);
    peak = Math.max(peak, pids.reduce((sum, pid) => sum + rssBytes(pid), 0));
    const t0 = performance.now();
    await app.execute('return document.title');
    slowest = Math.max(slowest, performance.now() - t0);
    answers++;
    await sleep(250);
  }
  return { peak, slowest, answers };
}

// Time from now until the app's processes together use under 5 % of one core over a 250 ms window.
async function timeToIdle(app) {
  const start = performance.now();
  const pids = appProcesses(app);
  let last = pids.reduce((sum, pid) => sum + cpuTicks(pid), 0);
  let lastAt = performance.now();
  for (;;) {
    await sleep(250);
    const now = pids.reduce((sum, pid) => sum + cpuTicks(pid), 0);
    const at = performance.now();
    const share = ((now - last) * 1e9) / TICK / ((at - lastAt) * 1e6);
    last = now;
    lastAt = at;
    if (share < 0.05) return at - start - 250;
    if (at - start > 60000) return Infinity;
  }
}

function prepareHome(home, port) {
  const script = {
    flood: { stream: 'stderr', lines_per_second: LLAMA_RATE, seconds: LLAMA_SECONDS, then_touch: path.join(home, 'llama-flood-done') },
  };
  prepareFakeServerHome(home, { fakes, port, script });
}

async function check(reply) {
  if (!reply.ok) throw new Error(reply.error);
  return reply.value;
}

async function llamaFlood(app, home) {
  await app.navigate(`kestrune://app${LLAMA_ROUTE}`);
  await app.find('main h1');
  const done = path.join(home, 'llama-flood-done');
  const load = app.invoke('server_load_model', { name: 'tiny.gguf' });
  await waitFor(() => appProcesses(app).length > 0 && fs.existsSync(path.join(home, '.kestrune', 'fake-llama-record.jsonl')), { what: 'the server to start' });
  const figures = await watch(app, () => !fs.existsSync(done));
  const idle = await timeToIdle(app);
  await check(await load);
  const written = Number(fs.readFileSync(done, 'utf8'));
  const footer = LLAMA_ROUTE === '/console' ? await app.text('[data-testid="console-footer"]') : '';
  await check(await app.invoke('server_unload_model', {}));
  return { ...figures, idle, written, footer };
}

async function mcpFlood(app, home) {
  const done = path.join(home, 'mcp-flood-done');
  const script = JSON.stringify({ on: { 'tools/list': [{ default: true }, { sleep_ms: 1000 }, { flood_lines: { seconds: MCP_SECONDS, then_touch: done } }] } });
  const added = await check(await app.invoke('add_mcp_server', { name: 'Flood', command: path.join(fakes, 'fake-mcp-server'), args: [], env: { FAKE_MCP_SCRIPT: script } }));
  await app.navigate('kestrune://app/mcp');
  await app.find('[data-testid="mcp-server-card"]');
  // The card's own Start, then its console through "Inspect" in the card's menu.
  await app.execute(`Array.from(document.querySelectorAll('[data-testid="mcp-server-card"] button')).find((b) => b.textContent === 'Start').click(); return null;`);
  await app.execute(`document.querySelector('[data-testid="mcp-server-card"] [aria-label="Server actions"]').click(); return null;`);
  await waitFor(() => app.execute(`const item = Array.from(document.querySelectorAll('[role="menuitem"]')).find((b) => b.textContent === 'Inspect'); if (!item) return false; item.click(); return true;`), { what: 'the Inspect item' });
  await app.find('[role="log"]');
  const figures = await watch(app, () => !fs.existsSync(done));
  const idle = await timeToIdle(app);
  const written = Number(fs.readFileSync(done, 'utf8'));
  const shown = await app.execute(`return document.querySelectorAll('[role="log"] > div').length`);
  await check(await app.invoke('stop_mcp_server', { id: added.id }));
  return { ...figures, idle, written, shown };
}

function threadCount(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/Threads:\s+(\d+)/);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

async function commandFlood(app) {
  // Holds every request; a request whose client gave up is forgotten.
  const endpoint = http.createServer((req, res) => {
    const timer = setTimeout(() => res.end('ok'), COMMAND_HOLD_MS);
    req.socket.on('close', () => clearTimeout(timer));
  });
  await new Promise((resolve) => endpoint.listen(0, '127.0.0.1', resolve));
  const config = await check(await app.invoke('server_get_config', {}));
  await check(await app.invoke('server_set_config', { config: { ...config, port: endpoint.address().port } }));
  const pid = app.appPid();
  const started = performance.now();
  await app.execute(`
    const tally = { answered: 0, refused: 0, failed: 0, errors: {} };
    window.__commandFlood = tally;
    for (let i = 0; i < ${COMMANDS}; i++) {
      window.__kestrune.invoke('server_health', {}).then(
        () => { tally.answered++; },
        (error) => {
          const text = String(error);
          if (text === 'Too many tasks running; try again') tally.refused++;
          else { tally.failed++; tally.errors[text] = (tally.errors[text] || 0) + 1; }
        });
    }
    return null;`);
  let slowest = 0;
  let answers = 0;
  let peakThreads = 0;
  let tally;
  let settledAt = Infinity;
  tally = { answered: 0, refused: 0, failed: 0, errors: {} };
  for (;;) {
    peakThreads = Math.max(peakThreads, threadCount(pid));
    try {
      const took = await app.executeAsync(`
        const done = arguments[arguments.length - 1];
        const t0 = performance.now();
        window.__kestrune.invoke('server_get_config', {}).then(() => done(performance.now() - t0), () => done(-1));`);
      if (took < 0) throw new Error('the at-once command failed during the flood');
      slowest = Math.max(slowest, took);
      answers++;
      tally = await app.execute('return window.__commandFlood');
    } catch (error) {
      if (!isRunning(pid)) break;
      throw error;
    }
    if (tally.answered + tally.refused + tally.failed >= COMMANDS) {
      settledAt = performance.now() - started;
      break;
    }
    if (performance.now() - started > 600000) break;
    await sleep(250);
  }
  const alive = isRunning(pid);
  if (alive) await check(await app.invoke('server_set_config', { config }));
  endpoint.closeAllConnections();
  endpoint.close();
  return { slowest, answers, peakThreads, tally, settledAt, alive };
}

const display = await startDisplay();
const home = await makeHome();
let app;
try {
  prepareHome(home, await freePort());
  app = await AppSession.start({ home, display: display.display });
  const before = appProcesses(app).reduce((sum, pid) => sum + rssBytes(pid), 0);
  console.log(`app processes at rest: ${mib(before)}`);

  const llama = await llamaFlood(app, home);
  console.log(`llama-server ${LLAMA_RATE} lines/s for ${LLAMA_SECONDS} s (${llama.written} lines), ${LLAMA_ROUTE} open:`);
  console.log(`  peak memory of the app's processes: ${mib(llama.peak)}`);
  console.log(`  slowest page answer: ${llama.slowest.toFixed(0)} ms over ${llama.answers} probes`);
  console.log(`  CPU idle again ${llama.idle.toFixed(0)} ms after the flood; footer "${llama.footer}"`);

  const mcp = await mcpFlood(app, home);
  console.log(`MCP error output unthrottled for ${MCP_SECONDS} s (${mcp.written} lines), console open:`);
  console.log(`  peak memory of the app's processes: ${mib(mcp.peak)}`);
  console.log(`  slowest page answer: ${mcp.slowest.toFixed(0)} ms over ${mcp.answers} probes`);
  console.log(`  CPU idle again ${mcp.idle.toFixed(0)} ms after the flood; ${mcp.shown} lines shown`);

  if (COMMANDS > 0) {
    const flood = await commandFlood(app);
    const t = flood.tally;
    console.log(`${COMMANDS} server_health calls at once, each held ${COMMAND_HOLD_MS} ms by the endpoint:`);
    console.log(`  app ${flood.alive ? 'alive' : 'DIED'}; ${t.answered} answered, ${t.refused} refused, ${t.failed} failed otherwise` +
      (t.failed ? ` ${JSON.stringify(t.errors)}` : ''));
    console.log(`  all settled after ${(flood.settledAt / 1000).toFixed(1)} s; peak ${flood.peakThreads} threads in kestrune`);
    console.log(`  slowest at-once command meanwhile: ${flood.slowest.toFixed(0)} ms over ${flood.answers} calls (should stay under 1 s)`);
  }
} finally {
  if (app) {
    await app.closeWindow().catch(() => {});
    await app.stop();
  }
  await display.stop();
  await removeHome(home);
}
