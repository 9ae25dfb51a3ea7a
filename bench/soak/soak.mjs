// Memory of the app left open on one page: starts kestrune on the fake llama-server, opens the page, leaves it
// alone and samples the private memory (Private_Clean + Private_Dirty of /proc/PID/smaps_rollup) of the app
// and of each WebKit process every SOAK_INTERVAL seconds (default 30) after a warm-up of SOAK_WARMUP minutes
// (default 2), until SOAK_MINUTES (default 20) have passed since the page opened.
//
// Pages (SOAK_PAGES, comma separated, or "all"; default dashboard): dashboard, analytics, console (the server
// prints a line a second), chat (an idle conversation). Each page gets a fresh home and a fresh app.
//
// For each page and process it prints the least-squares slope in MiB per hour and the troughs: the lowest
// figure in the last five minutes against the lowest in minutes 2 to 7 (the collector works in a sawtooth, so
// a trough that rises is what retention looks like). Every sample is printed as it is taken and appended to
// SOAK_CSV (default <build>/bench/soak.csv), so a run stopped early still leaves its figures.
import fs from 'node:fs';
import path from 'node:path';

import { prepareFakeServerHome } from '../lib/fakeServerHome.mjs';
import { AppSession, childPids, freePort, makeHome, removeHome, sleep, startDisplay, waitFor } from '../../tests/e2e/lib/harness.mjs';

const fakes = process.env.KESTRUNE_FAKES ?? path.resolve('build/fakes');
const minutes = Number(process.env.SOAK_MINUTES || 20);
const warmup = Number(process.env.SOAK_WARMUP ?? 2);
const interval = Number(process.env.SOAK_INTERVAL || 30);
const csv = process.env.SOAK_CSV ?? path.join(path.dirname(fakes), 'bench', 'soak.csv');
const TROUGH_LIMIT_MIB = 4;
// A driven view keeps the compositor for WebKitWebDriver's screenshots; the soak takes none and measures the
// view as users get it, unless SOAK_COMPOSITOR=1.
const compositor = process.env.SOAK_COMPOSITOR === '1';

const allPages = ['dashboard', 'analytics', 'console', 'chat'];
const requested = (process.env.SOAK_PAGES || 'dashboard').trim();
const pages = requested === 'all' ? allPages : requested.split(',').map((p) => p.trim()).filter(Boolean);
for (const page of pages) if (!allPages.includes(page)) throw new Error(`Unknown page ${page}; pages: ${allPages.join(', ')}, all`);

const routes = { dashboard: '/', analytics: '/analytics', console: '/console', chat: '/chat' };

// The fake writes nothing down; on the console page it prints a line a second.
function fakeScript(page) {
  const script = { record: '/dev/null' };
  if (page === 'console') script.ticker = { every_ms: 1000, stream: 'stderr', text: 'slot update_slots: id  0 | task 12 | prompt processed, n_tokens =' };
  return script;
}

function readPrivateKiB(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  let kib = 0;
  for (const match of text.matchAll(/^Private_(?:Clean|Dirty):\s+(\d+) kB$/gm)) kib += Number(match[1]);
  return kib;
}

// Private_Clean + Private_Dirty in KiB, or undefined once the process is gone. The kernel sums smaps_rollup
// without holding the address space the whole time, and a read that meets a busy process now and then
// comes out far too low, never too high: the largest of three reads counts.
async function privateKiB(pid) {
  let best;
  for (let i = 0; i < 3; i++) {
    try {
      best = Math.max(best ?? 0, readPrivateKiB(pid));
    } catch {
      return undefined;
    }
    if (i < 2) await sleep(20);
  }
  return best;
}

function executableName(pid) {
  try {
    return path.basename(fs.readlinkSync(`/proc/${pid}/exe`));
  } catch {
    return undefined;
  }
}

// The app and its WebKit processes, named for the report (a second process of a kind gets a suffix).
function processes(appPid) {
  const found = [['kestrune', appPid]];
  const seen = {};
  for (const pid of childPids(appPid)) {
    const name = executableName(pid);
    if (!name?.startsWith('WebKit')) continue;
    const label = name.replace(/^WebKit/, '').replace(/Process$/, '').toLowerCase();
    seen[label] = (seen[label] ?? 0) + 1;
    found.push([seen[label] > 1 ? `${label}#${seen[label]}` : label, pid]);
  }
  return found;
}

// Least-squares slope of [minute, MiB] points, in MiB per hour.
function slopePerHour(points) {
  if (points.length < 2) return NaN;
  const n = points.length;
  const mx = points.reduce((s, [x]) => s + x, 0) / n;
  const my = points.reduce((s, [, y]) => s + y, 0) / n;
  let sxy = 0;
  let sxx = 0;
  for (const [x, y] of points) {
    sxy += (x - mx) * (y - my);
    sxx += (x - mx) ** 2;
  }
  return (sxy / sxx) * 60;
}

const mib = (kib) => kib / 1024;
const f1 = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-');

// The figures of one process: points are [minute, MiB] after the warm-up.
export function summarise(points, total) {
  const early = points.filter(([m]) => m >= 2 && m <= 7).map(([, v]) => v);
  const late = points.filter(([m]) => m >= total - 5).map(([, v]) => v);
  const earlyLow = early.length ? Math.min(...early) : NaN;
  const lateLow = late.length ? Math.min(...late) : NaN;
  return {
    first: points[0]?.[1],
    last: points.at(-1)?.[1],
    slope: slopePerHour(points),
    earlyLow,
    lateLow,
    rise: lateLow - earlyLow,
  };
}

function report(page, series, total) {
  console.log(`\n${page}: ${f1(total)} minutes, samples every ${interval} s after ${warmup} min`);
  console.log('  process      first   last    slope MiB/h   low min 2-7   low last 5 min   rise   ');
  let ok = true;
  for (const [name, points] of Object.entries(series)) {
    const s = summarise(points, total);
    const pass = Number.isFinite(s.rise) && s.rise <= TROUGH_LIMIT_MIB;
    if (!pass) ok = false;
    console.log(
      `  ${name.padEnd(10)} ${f1(s.first).padStart(7)} ${f1(s.last).padStart(7)}   ${f1(s.slope).padStart(9)}     ` +
        `${f1(s.earlyLow).padStart(9)}     ${f1(s.lateLow).padStart(11)}     ${f1(s.rise).padStart(6)}  ${pass ? 'ok' : `over ${TROUGH_LIMIT_MIB} MiB`}`,
    );
  }
  return ok;
}

async function openPage(app, page) {
  if (page === 'chat') {
    const created = await app.invoke('create_conversation', { model: 'tiny.gguf', systemPrompt: '' });
    if (!created.ok) throw new Error(created.error);
    await app.invoke('save_message', { conversationId: created.value.id, role: 'user', content: 'Hello there' });
    await app.invoke('save_message', { conversationId: created.value.id, role: 'assistant', content: 'Hello! **How** can I help?' });
  }
  await app.navigate(`kestrune://app${routes[page]}`);
  if (page === 'chat') {
    await waitFor(() => app.execute('return document.querySelector(\'textarea[placeholder="Type a message..."]\') !== null'), {
      what: 'the chat page',
      timeout: 60000,
    });
  }
  await sleep(1000);
}

const domNodes = (app) => app.execute('return document.getElementsByTagName("*").length');

async function soak(display, page) {
  const home = await makeHome();
  let app;
  try {
    const port = await freePort();
    prepareFakeServerHome(home, { fakes, port, script: fakeScript(page) });
    app = await AppSession.start({ home, display, env: compositor ? {} : { KESTRUNE_BENCH_NO_COMPOSITOR: '1' } });
    const started = await app.invoke('server_start', { modelName: 'tiny.gguf' });
    if (!started.ok) throw new Error(started.error);
    await waitFor(async () => (await app.invoke('server_health', {})).value?.connected, { what: 'the fake server', timeout: 60000 });
    await openPage(app, page);
    const appPid = app.appPid();
    const opened = Date.now();
    const minute = () => (Date.now() - opened) / 60000;
    const series = {};
    let nodesAtStart;
    for (let next = warmup; next <= minutes + 1e-9; next += interval / 60) {
      const wait = next * 60000 - (Date.now() - opened);
      if (wait > 0) await sleep(wait);
      if (nodesAtStart === undefined) nodesAtStart = await domNodes(app);
      const at = minute();
      const row = [];
      for (const [name, pid] of processes(appPid)) {
        const kib = await privateKiB(pid);
        if (kib === undefined) continue;
        (series[name] ??= []).push([at, mib(kib)]);
        row.push(`${name} ${f1(mib(kib))}`);
        fs.appendFileSync(csv, `${page},${new Date().toISOString()},${at.toFixed(2)},${name},${pid},${kib}\n`);
      }
      console.log(`  [${page} ${at.toFixed(1)} min] ${row.join(', ')} MiB`);
    }
    const nodesAtEnd = await domNodes(app);
    const ok = report(page, series, minute());
    console.log(`  DOM elements: ${nodesAtStart} after the warm-up, ${nodesAtEnd} at the end`);
    return ok;
  } finally {
    if (app) await app.stop();
    await removeHome(home);
  }
}

fs.mkdirSync(path.dirname(csv), { recursive: true });
if (!fs.existsSync(csv)) fs.writeFileSync(csv, 'page,time,minute,process,pid,private_kib\n');
console.log(`Soak: ${pages.join(', ')}; ${minutes} minutes each${compositor ? '; with the compositor' : ''}; samples in ${csv}`);
const display = await startDisplay();
let allOk = true;
try {
  for (const page of pages) if (!(await soak(display.display, page))) allOk = false;
} finally {
  await display.stop();
}
console.log(allOk ? '\nEvery trough within the limit.' : `\nSome trough rose more than ${TROUGH_LIMIT_MIB} MiB.`);
