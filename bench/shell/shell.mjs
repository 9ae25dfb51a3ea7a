// Figures of the application shell:
//  - cold start: from starting kestrune to the first command the page sends (the shell logs each arriving
//    command when KESTRUNE_BENCH_LOG names a file), over several starts with a fresh home each;
//  - idle memory: PSS and RSS of the app process and its WebKit child processes, a few seconds after start;
//  - round trip: an at-once command (server_get_config) through the real page bridge, 1,000 calls in a row,
//    timed by the shell's log of arriving command messages (KESTRUNE_BENCH_LOG).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import {
  AppSession,
  appEnvironment,
  childPids,
  kestruneBinary,
  makeHome,
  removeHome,
  sleep,
  startDisplay,
} from '../../tests/e2e/lib/harness.mjs';

const STARTS = 5;
const IDLE_MS = 5000;
const CALLS = 1000;
const WARM_UP = 50;

const ms = (ns) => Number(ns) / 1e6;
const median = (values) => quantile(values, 0.5);
function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
}
const fmt = (value, unit = 'ms') => `${value.toFixed(value < 10 ? 3 : 1)} ${unit}`;

// The arrival times (CLOCK_MONOTONIC ns) of the command messages logged by the shell.
function commandTimes(log) {
  let text = '';
  try {
    text = fs.readFileSync(log, 'utf8');
  } catch {
    return [];
  }
  return [...text.matchAll(/^command (\d+)$/gm)].map((m) => BigInt(m[1]));
}

// Starts kestrune and resolves with the time from its start to the page's first command.
function startApp(home, display) {
  const log = path.join(home, 'bench.log');
  const started = process.hrtime.bigint();  // CLOCK_MONOTONIC, the clock the shell logs
  const child = spawn(kestruneBinary, [], {
    env: appEnvironment({ home, display, env: { KESTRUNE_BENCH_LOG: log } }),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const firstCommand = (async () => {
    const deadline = Date.now() + 60000;
    for (;;) {
      const times = commandTimes(log);
      if (times.length > 0) return ms(times[0] - started);
      if (child.exitCode !== null) throw new Error(`kestrune ended (${child.exitCode}) before its first command:\n${stderr}`);
      if (Date.now() > deadline) throw new Error('no command from the page within 60 s');
      await sleep(2);
    }
  })();
  return { child, firstCommand };
}

async function stopApp(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await exited;
}

function descendants(pid) {
  const out = [];
  for (const child of childPids(pid)) out.push(child, ...descendants(child));
  return out;
}

function memoryOf(pid) {
  const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
  const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  return { pid, name, pss: field('Pss'), rss: field('Rss') };
}

async function coldStartAndMemory(display) {
  const times = [];
  let memory;
  for (let i = 0; i < STARTS; i++) {
    const home = await makeHome();
    const { child, firstCommand } = startApp(home, display);
    try {
      times.push(await firstCommand);
      if (i === STARTS - 1) {
        await sleep(IDLE_MS);
        memory = [child.pid, ...descendants(child.pid)].map(memoryOf);
      }
    } finally {
      await stopApp(child);
      await removeHome(home);
    }
  }
  return { times, memory };
}

// The page calls the command CALLS + 1 times in a row; the time between two arrivals at the shell is one
// full round trip (reply to the page, the promise settling, the next call reaching the shell), measured
// with the shell's own clock.
async function roundTrip(display) {
  const home = await makeHome();
  const log = path.join(home, 'bench.log');
  const app = await AppSession.start({ home, display, env: { KESTRUNE_BENCH_LOG: log } });
  try {
    const result = await app.executeAsync(
      `const [calls, warmUp, done] = arguments;
       (async () => {
         for (let i = 0; i < warmUp; i++) await window.__kestrune.invoke('server_get_config', {});
         await new Promise((resolve) => setTimeout(resolve, 500));
         const begin = performance.now();
         for (let i = 0; i <= calls; i++) await window.__kestrune.invoke('server_get_config', {});
         done({ total: performance.now() - begin });
       })().catch((error) => done({ error: String(error) }));`,
      CALLS,
      WARM_UP,
    );
    if (result.error) throw new Error(result.error);
    const arrivals = commandTimes(log).slice(-(CALLS + 1));
    const times = arrivals.slice(1).map((t, i) => ms(t - arrivals[i]));
    return { times, total: result.total };
  } finally {
    await app.stop();
    await removeHome(home);
  }
}

const display = await startDisplay();
try {
  console.log(`kestrune: ${kestruneBinary}`);

  const { times, memory } = await coldStartAndMemory(display.display);
  console.log(`\nCold start to the first command from the page (${STARTS} starts, fresh home each):`);
  console.log(`  median ${fmt(median(times))}, min ${fmt(Math.min(...times))}, max ${fmt(Math.max(...times))}`);

  console.log(`\nIdle memory ${IDLE_MS / 1000} s after start (app and its WebKit processes):`);
  for (const p of memory) console.log(`  ${p.name.padEnd(16)} pid ${String(p.pid).padEnd(8)} PSS ${(p.pss / 1024).toFixed(1).padStart(7)} MiB   RSS ${(p.rss / 1024).toFixed(1).padStart(7)} MiB`);
  const pss = memory.reduce((sum, p) => sum + p.pss, 0);
  const rss = memory.reduce((sum, p) => sum + p.rss, 0);
  console.log(`  ${'total'.padEnd(30)} PSS ${(pss / 1024).toFixed(1).padStart(7)} MiB   RSS ${(rss / 1024).toFixed(1).padStart(7)} MiB`);

  const trip = await roundTrip(display.display);
  console.log(`\nRound trip of server_get_config through the page bridge (${CALLS} calls in a row, after ${WARM_UP} to warm up):`);
  console.log(`  median ${fmt(median(trip.times))}, p99 ${fmt(quantile(trip.times, 0.99))}, mean ${fmt(trip.total / (CALLS + 1))}`);
} finally {
  await display.stop();
}
