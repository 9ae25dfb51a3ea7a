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
// a trough that rises is what retention looks like). Another program on WebKit lowers the private figure of
// every process while it runs (see foreignWebKit), so those samples are marked and left out of it; the
// dirty part alone is reported beside it over all samples. Every sample is printed as it is taken and
// appended to SOAK_CSV (default <build>/bench/soak.csv), so a run stopped early still leaves its figures.
import fs from 'node:fs';
import path from 'node:path';

import { prepareFakeServerHome } from '../lib/fakeServerHome.mjs';
import { smapsRollup } from '../lib/smapsRollup.mjs';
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

// SOAK_TOGETHER=1 runs the pages side by side, each in its own app, for the same minutes. The apps share the
// WebKit library's pages from start to end, so none counts the other as a program that came or went: every
// figure reads lower than a lone run's, but the same all through the run, and troughs compare as well.
const together = process.env.SOAK_TOGETHER === '1';
// The processes of every app this run started.
const soakPids = new Set();
// Side by side, no app stops before every page has taken its last sample: one that stopped early would
// give the others' last samples library pages of their own.
let sampling = pages.length;
let lastSampleTaken;
const allSampled = new Promise((resolve) => {
  lastSampleTaken = resolve;
});

const routes = { dashboard: '/', analytics: '/analytics', console: '/console', chat: '/chat' };

// The fake writes nothing down; on the console page it prints a line a second, or one every
// SOAK_CONSOLE_EVERY_MS milliseconds (a faster server fills the kept log sooner, to show what a full one holds).
const consoleEveryMs = Number(process.env.SOAK_CONSOLE_EVERY_MS || 1000);
function fakeScript(page) {
  const script = { record: '/dev/null' };
  if (page === 'console') script.ticker = { every_ms: consoleEveryMs, stream: 'stderr', text: 'slot update_slots: id  0 | task 12 | prompt processed, n_tokens =' };
  return script;
}

function readPrivateKiB(pid) {
  const field = smapsRollup(pid);
  return { clean: field('Private_Clean'), dirty: field('Private_Dirty') };
}

// Private_Clean and Private_Dirty of a process in KiB, or undefined once it is gone. The kernel sums
// smaps_rollup without holding the address space the whole time, and a read that meets a busy process now
// and then comes out far too low (the app's dirty part read 0.2 MiB once instead of 34), never too high:
// the largest of three reads counts.
async function privateKiB(pid) {
  let best;
  for (let i = 0; i < 3; i++) {
    try {
      const read = readPrivateKiB(pid);
      if (!best || read.clean + read.dirty > best.clean + best.dirty) best = read;
    } catch {
      return undefined;
    }
    if (i < 2) await sleep(20);
  }
  return best;
}

// Pids of other programs that map the WebKit library: another kestrune, a bare window, a test's browser.
// While one runs, the library pages both touch count as shared, not private, and every process of ours
// reads tens of MiB lower (the web process about 40) without a byte having been freed.
function foreignWebKit(ours) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || ours.has(Number(entry))) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/maps`, 'utf8').includes('libwebkit2gtk')) found.push(Number(entry));
    } catch {
      // Gone, or not ours to read.
    }
  }
  return found;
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

// Trough figures of [minute, MiB] points: the lowest in minutes 2 to 7 against the lowest in the last five.
function troughs(points, total) {
  const low = (from, to) => Math.min(...points.filter(([m]) => m >= from && m <= to).map(([, v]) => v));
  const earlyLow = low(2, 7);
  const lateLow = low(total - 5, Infinity);
  return { earlyLow, lateLow, rise: lateLow - earlyLow };
}

// The figures of one process from its samples ({ minute, clean, dirty, shared } in MiB). The private figure
// (clean + dirty) leaves out samples taken while another WebKit program ran; the dirty figure alone, which
// such a program cannot change, takes them all.
export function summarise(samples, total) {
  const alone = samples.filter((s) => !s.shared).map((s) => [s.minute, s.clean + s.dirty]);
  const dirty = samples.map((s) => [s.minute, s.dirty]);
  return {
    first: alone[0]?.[1],
    last: alone.at(-1)?.[1],
    slope: slopePerHour(alone),
    ...troughs(alone, total),
    left: samples.length - alone.length,
    dirtySlope: slopePerHour(dirty),
    dirtyRise: troughs(dirty, total).rise,
  };
}

function report(page, series, total) {
  console.log(`\n${page}: ${f1(total)} minutes, samples every ${interval} s after ${warmup} min`);
  console.log('  process      first    last   slope MiB/h   low min 2-7   low last 5 min    rise        dirty: slope  rise');
  let ok = true;
  let left = 0;
  for (const [name, samples] of Object.entries(series)) {
    const s = summarise(samples, total);
    left = Math.max(left, s.left);
    const pass = Number.isFinite(s.rise) && s.rise <= TROUGH_LIMIT_MIB && s.dirtyRise <= TROUGH_LIMIT_MIB;
    if (!pass) ok = false;
    console.log(
      `  ${name.padEnd(10)} ${f1(s.first).padStart(7)} ${f1(s.last).padStart(7)}   ${f1(s.slope).padStart(9)}     ` +
        `${f1(s.earlyLow).padStart(9)}     ${f1(s.lateLow).padStart(11)}     ${f1(s.rise).padStart(6)}  ` +
        `${f1(s.dirtySlope).padStart(12)} ${f1(s.dirtyRise).padStart(5)}  ${pass ? 'ok' : `over ${TROUGH_LIMIT_MIB} MiB or unknown`}`,
    );
  }
  if (left) console.log(`  ${left} samples taken while another WebKit program ran are left out of the private figures.`);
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
    for (const [, pid] of processes(appPid)) soakPids.add(pid);
    const opened = Date.now();
    const minute = () => (Date.now() - opened) / 60000;
    const series = {};
    let nodesAtStart;
    for (let next = warmup; next <= minutes + 1e-9; next += interval / 60) {
      const wait = next * 60000 - (Date.now() - opened);
      if (wait > 0) await sleep(wait);
      if (nodesAtStart === undefined) nodesAtStart = await domNodes(app);
      const at = minute();
      const ours = processes(appPid);
      for (const [, pid] of ours) soakPids.add(pid);
      const others = foreignWebKit(soakPids);
      const row = [];
      for (const [name, pid] of ours) {
        const kib = await privateKiB(pid);
        if (kib === undefined) continue;
        const sample = { minute: at, clean: mib(kib.clean), dirty: mib(kib.dirty), shared: others.length > 0 };
        (series[name] ??= []).push(sample);
        row.push(`${name} ${f1(sample.clean + sample.dirty)} (dirty ${f1(sample.dirty)})`);
        fs.appendFileSync(csv, `${page},${new Date().toISOString()},${at.toFixed(2)},${name},${pid},${kib.clean},${kib.dirty},${others.length}\n`);
      }
      console.log(`  [${page} ${at.toFixed(1)} min] ${row.join(', ')} MiB${others.length ? `; shared with ${others.length} other WebKit processes` : ''}`);
    }
    const nodesAtEnd = await domNodes(app);
    if (--sampling === 0) lastSampleTaken();
    if (together) await allSampled;
    const ok = report(page, series, minute());
    console.log(`  DOM elements: ${nodesAtStart} after the warm-up, ${nodesAtEnd} at the end`);
    return ok;
  } finally {
    if (app) await app.stop();
    await removeHome(home);
  }
}

fs.mkdirSync(path.dirname(csv), { recursive: true });
const header = 'page,time,minute,process,pid,private_clean_kib,private_dirty_kib,other_webkit_processes';
if (fs.existsSync(csv) && fs.readFileSync(csv, 'utf8').split('\n', 1)[0] !== header) {
  const kept = `${csv}.${Date.now()}`;
  fs.renameSync(csv, kept);
  console.log(`${csv} had other columns; kept as ${kept}`);
}
if (!fs.existsSync(csv)) fs.writeFileSync(csv, `${header}\n`);
console.log(`Soak: ${pages.join(', ')}${together ? ' side by side' : ''}; ${minutes} minutes each${compositor ? '; with the compositor' : ''}; samples in ${csv}`);
const display = await startDisplay();
let allOk = true;
try {
  if (together) allOk = (await Promise.all(pages.map((page) => soak(display.display, page)))).every(Boolean);
  else for (const page of pages) if (!(await soak(display.display, page))) allOk = false;
} finally {
  await display.stop();
}
console.log(allOk ? '\nEvery trough within the limit.' : `\nSome trough rose more than ${TROUGH_LIMIT_MIB} MiB.`);
