// The web process of the window ends (killed here, as the kernel would for memory): the window loads the
// app again instead of staying blank. A WebDriver session ends with the page it drove ("page crash"), so
// the app runs on its own here and the start-up marks it writes (KESTRUNE_BENCH_LOG) tell what the page does.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { AppSession, appEnvironment, descendantsRunning, isRunning, kestruneBinary, useDisplay, waitFor } from '../lib/harness.mjs';

// The app leaves out JavaScriptCore's top tier for its web processes through the environment they inherit.
const withoutTopTier = (pid) => fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes('JSC_useFTLJIT=0');

describe('a web process that ends', () => {
  const env = useDisplay({ before, after });

  it('is replaced by a new one whose page loads, renders and sends commands again', async () => {
    const home = await env.home();
    const log = path.join(home, 'marks.log');
    const app = spawn(kestruneBinary, [], {
      env: appEnvironment({ home, display: env.display, env: { KESTRUNE_BENCH_LOG: log } }),
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    app.stderr.on('data', (chunk) => (stderr += chunk));
    const marks = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').trim().split('\n').map((line) => line.split(' ')[0]) : []);
    try {
      await waitFor(() => marks().includes('command'), { timeout: 60000, what: 'the page to send its first command' });
      const [victim] = descendantsRunning(app.pid, 'WebKitWebProcess');
      assert.ok(victim, 'the web process is found');
      assert.ok(withoutTopTier(victim), 'the web process runs without the top JavaScript tier');
      const seen = marks().length;
      process.kill(victim, 'SIGKILL');
      await waitFor(() => !isRunning(victim), { what: 'the web process to end' });

      await waitFor(
        () => {
          const later = marks().slice(seen);
          return ['committed', 'render', 'command'].every((mark) => later.includes(mark));
        },
        { timeout: 60000, what: 'the page to load, render and send a command again' },
      );
      assert.equal(app.exitCode, null, 'the app runs on');
      const [replacement] = descendantsRunning(app.pid, 'WebKitWebProcess');
      assert.ok(replacement && replacement !== victim, 'a new web process serves the page');
      assert.ok(withoutTopTier(replacement), 'so does its replacement');
      assert.equal(stderr.match(/the web process ended/g)?.length, 1, stderr);
    } finally {
      const ended = once(app, 'exit');
      app.kill('SIGTERM');
      await ended;
    }
  });

  it('comes back on the route it showed, and on the start page when it ends again at once', async () => {
    const home = await env.home();
    const log = path.join(home, 'marks.log');
    const marks = () => fs.readFileSync(log, 'utf8').trim().split('\n').map((line) => line.split(' ')[0]);
    // The session drives the app to the Console and ends with the page; the app goes on by itself.
    const session = await AppSession.start({ home, display: env.display, env: { KESTRUNE_BENCH_LOG: log } });
    const pid = session.appPid();
    try {
      await session.navigate('kestrune://app/console');
      const killAndWatch = async () => {
        const [victim] = descendantsRunning(pid, 'WebKitWebProcess');
        const seen = marks().length;
        process.kill(victim, 'SIGKILL');
        await waitFor(() => !isRunning(victim), { what: 'the web process to end' });
        return waitFor(() => marks().slice(seen).find((mark) => mark.startsWith('route:')), {
          timeout: 60000,
          what: 'the page to come back',
        });
      };
      assert.equal(await killAndWatch(), 'route:/console');
      assert.equal(await killAndWatch(), 'route:/');
      assert.ok(isRunning(pid), 'the app runs on');
    } finally {
      await session.stop();
      if (isRunning(pid)) process.kill(pid, 'SIGTERM');
      await waitFor(() => !isRunning(pid), { what: 'the app to end' });
    }
  });
});
