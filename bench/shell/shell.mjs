// Figures of the application shell, each against the floor of any app built on GTK 3 + WebKitGTK 4.1:
//  - cold start: from starting the program to the first command its page sends, kestrune's starts
//    interleaved with those of the bare window (bare_window.cpp beside this file: one window, one web view,
//    an empty page from a custom scheme that sends one script message) in two variants, website data in
//    memory only and kept on disk as kestrune keeps it; a fresh home for every start;
//  - start-up marks: when each program reached each step (see src/lib/shell/bench_log.h), median over the
//    starts, from the moment it was spawned;
//  - idle memory: PSS and private memory of each program and its WebKit processes, a few seconds after
//    start, median over the last starts;
//  - round trip: an at-once command (server_get_config) through the real page bridge, 1,000 calls in a row,
//    timed by the shell's log of arriving command messages (KESTRUNE_BENCH_LOG).
// BENCH_STARTS (default 9) and BENCH_MEMORY_STARTS (default 3, the last of the starts) set the counts.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { smapsRollup } from '../lib/smapsRollup.mjs';
import { AppSession, appEnvironment, childPids, kestruneBinary, makeHome, removeHome, sleep, startDisplay } from '../../tests/e2e/lib/harness.mjs';

const STARTS = Number(process.env.BENCH_STARTS ?? 9);
const MEMORY_STARTS = Math.min(STARTS, Number(process.env.BENCH_MEMORY_STARTS ?? 3));
const IDLE_MS = 5000;
const CALLS = 1000;
const WARM_UP = 50;
const bareBinary = process.env.BARE_WINDOW_BINARY;

const MARKS = ['start', 'gtk', 'state', 'view', 'window', 'committed', 'render', 'paint', 'bundle', 'command', 'live', 'tray'];

const ms = (ns) => Number(ns) / 1e6;
const median = (values) => quantile(values, 0.5);
function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.max(0, Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1))];
}
const fmt = (value, unit = 'ms') => `${value.toFixed(value < 10 ? 3 : 1)} ${unit}`;
const mib = (kib) => (kib / 1024).toFixed(1);
const pad = (text, width) => String(text).padStart(width);

// The programs compared, kestrune first.
const programs = [
  { name: 'kestrune', binary: kestruneBinary, args: [], logVar: 'KESTRUNE_BENCH_LOG' },
  { name: 'bare', binary: bareBinary, args: [], logVar: 'BENCH_LOG' },
  { name: 'bare-persistent', binary: bareBinary, args: ['--persistent'], logVar: 'BENCH_LOG' },
];

// The marks a program wrote, "<name> <CLOCK_MONOTONIC ns>" per line: the first time of each name.
function readMarks(log) {
  let text = '';
  try {
    text = fs.readFileSync(log, 'utf8');
  } catch {
    return new Map();
  }
  const marks = new Map();
  for (const [, name, ns] of text.matchAll(/^(\w+) (\d+)$/gm)) if (!marks.has(name)) marks.set(name, BigInt(ns));
  return marks;
}

// The arrival times of every command message kestrune logged.
function commandTimes(log) {
  const text = fs.readFileSync(log, 'utf8');
  return [...text.matchAll(/^command (\d+)$/gm)].map((m) => BigInt(m[1]));
}

// Starts the program and resolves with its marks (ms after the spawn) once its page sent the first command
// and its first content was painted (and, for kestrune, the tray was built), or five seconds after the command.
async function startProgram(program, home, display) {
  const log = path.join(home, 'bench.log');
  const spawned = process.hrtime.bigint();  // CLOCK_MONOTONIC, the clock the programs log
  const child = spawn(program.binary, program.args, {
    env: appEnvironment({ home, display, env: { [program.logVar]: log } }),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const deadline = Date.now() + 60000;
  let commandAt;
  for (;;) {
    const marks = readMarks(log);
    if (marks.has('command') && commandAt === undefined) commandAt = Date.now();
    const settled = (marks.has('paint') && (program.binary !== kestruneBinary || marks.has('tray'))) || Date.now() - commandAt > 5000;
    if (commandAt !== undefined && settled) {
      const relative = new Map([...marks].map(([name, ns]) => [name, ms(ns - spawned)]));
      return { child, marks: relative };
    }
    if (child.exitCode !== null) throw new Error(`${program.name} ended (${child.exitCode}) before its first command:\n${stderr}`);
    if (Date.now() > deadline) throw new Error(`${program.name}: no command from the page within 60 s; marks: ${[...readMarks(log).keys()].join(" ")}\n${stderr}`);
    await sleep(2);
  }
}

async function stopProgram(child) {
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

// PSS and private memory (kB) of the program and each process under it, by role.
function memoryOf(rootPid) {
  const byRole = new Map();
  for (const pid of [rootPid, ...descendants(rootPid)]) {
    let field;
    let name;
    try {
      field = smapsRollup(pid);
      name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      continue;  // ended meanwhile
    }
    const role = pid === rootPid ? 'app' : /^WebKitWeb/.test(name) ? 'web' : /^WebKitNet/.test(name) ? 'network' : name;
    const entry = byRole.get(role) ?? { pss: 0, private: 0 };
    entry.pss += field('Pss');
    entry.private += field('Private_Clean') + field('Private_Dirty');
    byRole.set(role, entry);
  }
  const total = { pss: 0, private: 0 };
  for (const entry of byRole.values()) {
    total.pss += entry.pss;
    total.private += entry.private;
  }
  byRole.set('total', total);
  return byRole;
}

async function coldStarts(display) {
  const results = new Map(programs.map((p) => [p.name, { marks: [], memory: [] }]));
  for (let round = 0; round < STARTS; round++) {
    // The order turns each round, so no program always follows the same one.
    const order = programs.map((_, i) => programs[(i + round) % programs.length]);
    for (const program of order) {
      const home = await makeHome();
      let child;
      try {
        const started = await startProgram(program, home, display);
        child = started.child;
        const result = results.get(program.name);
        result.marks.push(started.marks);
        if (round >= STARTS - MEMORY_STARTS) {
          await sleep(IDLE_MS);
          result.memory.push(memoryOf(child.pid));
        }
      } finally {
        if (child) await stopProgram(child);
        await removeHome(home);
      }
    }
  }
  return results;
}

function report(results) {
  const at = (name, mark) => results.get(name).marks.map((m) => m.get(mark));
  const figures = [
    ['command', 'the first command from the page'],
    ['paint', 'the first paint of the page (two animation frames after its first content)'],
  ];
  for (const [mark, what] of figures) {
    console.log(`\nCold start to ${what} (${STARTS} starts of each, interleaved, fresh home each):`);
    for (const { name } of programs) {
      const times = at(name, mark).filter((t) => t !== undefined);
      if (times.length === 0) {
        console.log(`  ${name.padEnd(16)} no mark`);
        continue;
      }
      console.log(`  ${name.padEnd(16)} median ${pad(fmt(median(times)), 10)}   min ${pad(fmt(Math.min(...times)), 10)}   max ${pad(fmt(Math.max(...times)), 10)}`);
    }
    const app = at('kestrune', mark);
    for (const other of ['bare', 'bare-persistent']) {
      const base = at(other, mark);
      const pairs = app.map((t, i) => t / base[i]).filter((r) => Number.isFinite(r));
      if (pairs.length === 0) continue;
      const medianOf = (values) => median(values.filter((v) => v !== undefined));
      console.log(`  kestrune / ${other.padEnd(16)} ${(medianOf(app) / medianOf(base)).toFixed(2)}x (medians; start by start: median ${median(pairs).toFixed(2)}x, ${Math.min(...pairs).toFixed(2)}x to ${Math.max(...pairs).toFixed(2)}x)`);
    }
  }

  console.log('\nStart-up marks, median ms after the spawn (step: time since the previous mark):');
  console.log(`  ${'mark'.padEnd(10)}${programs.map((p) => pad(p.name, 24)).join('')}`);
  const previous = new Map();
  for (const mark of MARKS) {
    const cells = programs.map(({ name }) => {
      const values = results.get(name).marks.map((m) => m.get(mark)).filter((v) => v !== undefined);
      if (values.length === 0) return pad('-', 24);
      const at = median(values);
      const step = previous.has(name) ? ` (+${(at - previous.get(name)).toFixed(0)})` : '';
      if (mark !== 'tray') previous.set(name, at);
      return pad(`${at.toFixed(1)}${step}`, 24);
    });
    console.log(`  ${mark.padEnd(10)}${cells.join('')}`);
  }

  console.log(`\nIdle memory ${IDLE_MS / 1000} s after start, MiB (median of ${MEMORY_STARTS} starts each; PSS / private):`);
  const roles = ['app', 'network', 'web'];
  for (const result of results.values()) for (const m of result.memory) for (const role of m.keys()) if (!roles.includes(role) && role !== 'total') roles.push(role);
  roles.push('total');
  console.log(`  ${'process'.padEnd(10)}${programs.map((p) => pad(p.name, 20)).join('')}`);
  const figure = (name, role, key) => median(results.get(name).memory.map((m) => m.get(role)?.[key] ?? 0));
  for (const role of roles) {
    const cells = programs.map(({ name }) => pad(`${mib(figure(name, role, 'pss'))} / ${mib(figure(name, role, 'private'))}`, 20));
    console.log(`  ${role.padEnd(10)}${cells.join('')}`);
  }
  for (const other of ['bare', 'bare-persistent']) {
    const diff = (key) => figure('kestrune', 'total', key) - figure(other, 'total', key);
    const web = figure('kestrune', 'web', 'pss') - figure(other, 'web', 'pss');
    console.log(`  kestrune - ${other.padEnd(16)} PSS ${diff('pss') >= 0 ? '+' : ''}${mib(diff('pss'))} MiB, private ${diff('private') >= 0 ? '+' : ''}${mib(diff('private'))} MiB (web process PSS ${web >= 0 ? '+' : ''}${mib(web)})`);
  }
}

// What the page loads before its first render: the entry script and stylesheet named by index.html (with what
// they import statically), against every script chunk; the Markdown renderer and the highlighter must wait
// for the chat page.
function startBundle() {
  const dist = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../ui/dist');
  const html = fs.readFileSync(path.join(dist, 'index.html'), 'utf8');
  const entry = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);
  const chunks = fs.readdirSync(path.join(dist, 'assets')).filter((name) => name.endsWith('.js'));
  const size = (file) => fs.statSync(path.join(dist, file)).size / 1024;
  const entryJs = entry.filter((file) => file.endsWith('.js'));
  const text = entryJs.map((file) => fs.readFileSync(path.join(dist, file), 'utf8')).join('\n');
  const inEntry = ['hljs-', 'remarkjs/react-markdown'].filter((marker) => text.includes(marker));
  console.log('\nStart bundle (ui/dist):');
  for (const file of entry) console.log(`  ${file.padEnd(40)} ${size(file).toFixed(1).padStart(8)} KiB`);
  const lazy = chunks.filter((name) => !entryJs.includes(`assets/${name}`));
  const lazySize = lazy.reduce((sum, name) => sum + size(`assets/${name}`), 0);
  console.log(`  ${lazy.length} chunks loaded later by their routes: ${lazySize.toFixed(1)} KiB`);
  console.log(`  Markdown or highlighter code in the entry: ${inEntry.length ? `yes (${inEntry.join(', ')})` : 'no'}`);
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

if (!bareBinary || !fs.existsSync(bareBinary)) throw new Error('BARE_WINDOW_BINARY must name the built bare window');
const display = await startDisplay();
try {
  console.log(`kestrune: ${kestruneBinary}\nbare window: ${bareBinary}`);
  startBundle();
  report(await coldStarts(display.display));

  if (process.env.BENCH_SKIP_ROUND_TRIP !== '1') {
    const trip = await roundTrip(display.display);
    console.log(`\nRound trip of server_get_config through the page bridge (${CALLS} calls in a row, after ${WARM_UP} to warm up):`);
    console.log(`  median ${fmt(median(trip.times))}, p99 ${fmt(quantile(trip.times, 0.99))}, mean ${fmt(trip.total / (CALLS + 1))}`);
  }
} finally {
  await display.stop();
}
