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
import { clickText, findEnabled } from '../lib/view.mjs';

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

  // The page that follows a crash must not draw again by itself what may have caused it. The session that
  // drove the page ends with it; a new session takes over the same run of the app, whose shell has loaded
  // the chat page again and told it of the crash, as the user gets it.
  it('leaves the conversation open at a crash reachable, drawn as plain text, and deletable', async () => {
    const home = await env.home();
    const log = path.join(home, 'marks.log');
    const app = await AppSession.start({ home, display: env.display, env: { KESTRUNE_BENCH_LOG: log } });
    const routes = () => fs.readFileSync(log, 'utf8').split('\n').filter((line) => line.startsWith('route:'));
    let again;
    try {
      const created = await app.invoke('create_conversation', { model: 'm.gguf', systemPrompt: '' });
      const id = created.value.id;
      await app.invoke('save_message', { conversationId: id, role: 'assistant', content: 'A **bold** reply' });
      await app.invoke('update_conversation_title', { id, title: 'Fatal reply' });
      await app.navigate('kestrune://app/chat');
      await waitFor(() => app.execute('return document.querySelector("[data-role=assistant] strong")?.textContent === "bold"'), {
        what: 'the conversation opened',
      });
      const [victim] = descendantsRunning(app.appPid(), 'WebKitWebProcess');
      const seen = routes().length;
      process.kill(victim, 'SIGKILL');
      await waitFor(() => !isRunning(victim), { what: 'the web process to end' });
      // The new session is opened once the page is back, after the shell has dealt with the ended one.
      await waitFor(() => routes().length > seen, { timeout: 60000, what: 'the page to come back' });

      again = await app.takeOver();
      await again.waitForText('main', (text) => text.includes('Kestrune Chat'));
      assert.equal(await again.execute('return window.__kestrune_reloaded_after_crash'), true, 'the shell told the page of the crash');
      await findEnabled(again, 'Fatal reply');
      assert.equal(await again.execute('return document.querySelector("[data-role=assistant]")'), null, 'nothing opened by itself');

      await clickText(again, 'Fatal reply');
      await again.waitForText('main', (text) => text.includes('A **bold** reply') && text.includes('Shown as plain text'));
      assert.equal(await again.execute('return document.querySelector("[data-role=assistant] strong")'), null);

      const entry = await again.find('nav[aria-label="Conversations"] button[aria-current="true"]');
      await again.command('POST', '/actions', {
        actions: [
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': entry }, x: 0, y: 0 },
              { type: 'pointerDown', button: 2 },
              { type: 'pointerUp', button: 2 },
            ],
          },
        ],
      });
      await again.command('DELETE', '/actions');
      await clickText(again, 'Delete', { tag: '*[@role="menuitem"]' });
      await findEnabled(again, 'No conversations yet', { tag: 'p' });
      assert.deepEqual((await again.invoke('list_conversations', {})).value, []);
    } finally {
      await again?.stop();
      await app.stop();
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
