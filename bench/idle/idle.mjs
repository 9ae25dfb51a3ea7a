// What an idle window costs: the app opens each page in turn and is left alone for IDLE_SECONDS (default 20)
// after IDLE_SETTLE_SECONDS (default 3); the CPU time the app and its WebKit processes spent meanwhile
// (utime + stime of /proc/PID/stat; for the app also cutime + cstime, its children) is printed as a share
// of one core, per page and process.
//
// States (IDLE_STATES, comma separated; default "running,stopped"): "running", the fake llama-server serving
// a model, which the dashboard polls for its figures; "stopped", the server installed but not running. Pages:
// IDLE_PAGES (comma separated routes, default every page). No WebDriver command is sent while a page is
// measured. The view draws without the compositor, as users have it.
import fs from 'node:fs';
import path from 'node:path';

import { prepareFakeServerHome } from '../lib/fakeServerHome.mjs';
import { AppSession, childPids, freePort, makeHome, removeHome, sleep, startDisplay, waitFor } from '../../tests/e2e/lib/harness.mjs';

const fakes = process.env.KESTRUNE_FAKES ?? path.resolve('build/fakes');
const SECONDS = Number(process.env.IDLE_SECONDS || 20);
const SETTLE_SECONDS = Number(process.env.IDLE_SETTLE_SECONDS ?? 3);
const TICKS_PER_SECOND = 100; // USER_HZ on Linux
const allPages = ['/', '/chat', '/models', '/mcp', '/server', '/console', '/analytics', '/profiles', '/multi-model', '/gateway', '/rag', '/prompt-creator', '/settings'];
const pages = process.env.IDLE_PAGES ? process.env.IDLE_PAGES.split(',').map((p) => p.trim()) : allPages;
const states = (process.env.IDLE_STATES || 'running,stopped').split(',').map((s) => s.trim());
for (const state of states) if (!['running', 'stopped'].includes(state)) throw new Error(`Unknown state ${state}: running, stopped`);

// utime + stime of a process, and cutime + cstime: what its children that ended and were waited for spent.
function cpuTicks(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { own: Number(fields[11]) + Number(fields[12]), children: Number(fields[13]) + Number(fields[14]) };
  } catch {
    return undefined;
  }
}

// The app and its WebKit processes by kind: app, web, network (every process of a kind summed), and the
// short-lived children of the app (a tool it ran to answer a command).
function processes(appPid) {
  const found = [['app', appPid]];
  for (const pid of childPids(appPid)) {
    let name;
    try {
      name = path.basename(fs.readlinkSync(`/proc/${pid}/exe`));
    } catch {
      continue;
    }
    if (name === 'WebKitWebProcess') found.push(['web', pid]);
    else if (name === 'WebKitNetworkProcess') found.push(['network', pid]);
  }
  return found;
}

function ticksByKind(appPid) {
  const ticks = {};
  for (const [kind, pid] of processes(appPid)) {
    const t = cpuTicks(pid);
    if (t === undefined) continue;
    ticks[`${kind}:${pid}`] = t.own;
    if (kind === 'app') ticks[`children:${pid}`] = t.children;
  }
  return ticks;
}

// CPU share of one core per kind over `seconds`, counting only processes alive at both ends.
async function sample(appPid, seconds) {
  const before = ticksByKind(appPid);
  const t0 = performance.now();
  await sleep(seconds * 1000);
  const after = ticksByKind(appPid);
  const elapsed = (performance.now() - t0) / 1000;
  const share = { app: 0, children: 0, web: 0, network: 0 };
  for (const [key, end] of Object.entries(after)) {
    if (before[key] === undefined) continue;
    const kind = key.split(':')[0];
    share[kind] += (end - before[key]) / TICKS_PER_SECOND / elapsed;
  }
  return share;
}

const pct = (share) => `${(share * 100).toFixed(1)}%`.padStart(7);

async function measureState(display, state) {
  const home = await makeHome();
  let app;
  try {
    const port = await freePort();
    prepareFakeServerHome(home, { fakes, port, script: { record: '/dev/null' } });
    app = await AppSession.start({ home, display, env: { KESTRUNE_BENCH_NO_COMPOSITOR: '1' } });
    if (state === 'running') {
      const started = await app.invoke('server_start', { modelName: 'tiny.gguf' });
      if (!started.ok) throw new Error(started.error);
      await waitFor(async () => (await app.invoke('server_health', {})).value?.connected, { what: 'the fake server', timeout: 60000 });
    }
    const appPid = app.appPid();
    console.log(`\nServer ${state}: CPU share of one core over ${SECONDS} s idle, after ${SETTLE_SECONDS} s`);
    console.log('  page              app  children     web  network   total');
    const rows = [];
    for (const page of pages) {
      await app.navigate(`kestrune://app${page}`);
      await app.find('main h1');
      await sleep(SETTLE_SECONDS * 1000);
      const share = await sample(appPid, SECONDS);
      const total = share.app + share.children + share.web + share.network;
      rows.push({ page, ...share, total });
      console.log(`  ${page.padEnd(15)} ${pct(share.app)}   ${pct(share.children)} ${pct(share.web)} ${pct(share.network)} ${pct(total)}`);
    }
    return rows;
  } finally {
    if (app) await app.stop();
    await removeHome(home);
  }
}

const display = await startDisplay();
try {
  for (const state of states) await measureState(display.display, state);
} finally {
  await display.stop();
}
