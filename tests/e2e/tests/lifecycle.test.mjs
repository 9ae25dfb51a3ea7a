// Start-up and shut-down of the real program: local storage and a streaming reply across a restart, and
// no home directory.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { installFakeLlama } from '../lib/fakePeers.mjs';
import { AppSession, appEnvironment, freePort, isRunning, kestruneBinary, makeHome, removeHome, useDisplay, waitFor } from '../lib/harness.mjs';
import { Keys, newChat } from '../lib/view.mjs';

describe('the app across runs', () => {
  const env = useDisplay({ before, after });

  it('keeps local storage when it is closed and started again with the same home', async () => {
    const home = await env.home();
    const first = await AppSession.start({ home, display: env.display });
    let pid;
    try {
      await first.execute('localStorage.setItem("kestrune-e2e-key", "kept across runs"); return null;');
      pid = first.appPid();
      assert.ok(pid, 'the app process is found');
      await first.closeWindow();
      assert.equal(isRunning(pid), false);
    } finally {
      await first.stop();
    }

    const second = await AppSession.start({ home, display: env.display });
    try {
      assert.equal(await second.execute('return localStorage.getItem("kestrune-e2e-key")'), 'kept across runs');
    } finally {
      await second.stop();
    }
  });
});

describe('a reply streaming when the window is closed', () => {
  const env = useDisplay({ before, after });

  it('is kept, marked as cut off, and shown after the next start', async () => {
    const home = await env.home();
    const port = await freePort();
    const chunk = (content) => ({ data: { choices: [{ index: 0, delta: { content }, finish_reason: null }] } });
    // Two pieces, then the server goes on thinking for far longer than the test runs.
    installFakeLlama(home, { port, script: { chat: [{ status: 200, sse: [chunk('Kept '), chunk('across '), { ...chunk('never'), delay_ms: 600000 }] }] } });
    const first = await AppSession.start({ home, display: env.display });
    try {
      assert.deepEqual(await first.invoke('server_start', { modelName: 'tiny.gguf' }), { ok: true, value: null });
      await first.navigate('kestrune://app/chat');
      await newChat(first);
      const box = await waitFor(async () => (await first.command('POST', '/elements', { using: 'css selector', value: 'textarea[placeholder="Type a message..."]' }))[0], { what: 'the message box' });
      await first.command('POST', `/element/${Object.values(box)[0]}/value`, { text: `Tell me more${Keys.enter}` });
      await first.waitForText('[data-testid="conversation"]', (t) => t.includes('Kept across'));
      await first.closeWindow();
    } finally {
      await first.stop();
    }

    const second = await AppSession.start({ home, display: env.display });
    try {
      await second.navigate('kestrune://app/chat');
      await second.waitForText('[data-testid="conversation"]', (t) => t.includes('Kept across') && t.includes('[Cut off: the app was closed]'));
      const [conversation] = (await second.invoke('list_conversations', {})).value;
      const stored = (await second.invoke('get_messages', { conversationId: conversation.id })).value;
      assert.deepEqual(
        stored.map((m) => [m.role, m.content]),
        [
          ['user', 'Tell me more'],
          ['assistant', 'Kept across \n\n[Cut off: the app was closed]'],
        ],
      );
    } finally {
      await second.stop();
    }
  });
});

describe('start-up without a tray', () => {
  const env = useDisplay({ before, after });

  it('fails with a message when no app-indicator library can be loaded', async () => {
    // Unloadable stand-ins found first on the library path take the place of both libraries.
    const home = await env.home();
    const libraries = path.join(home, 'broken-libs');
    fs.mkdirSync(libraries);
    for (const name of ['libayatana-appindicator3.so.1', 'libappindicator3.so.1']) {
      fs.writeFileSync(path.join(libraries, name), 'not a library');
    }
    const result = spawnSync(kestruneBinary, [], {
      env: appEnvironment({ home, display: env.display, env: { LD_LIBRARY_PATH: libraries } }),
      encoding: 'utf8',
      timeout: 60000,
    });
    assert.equal(result.status, 1, result.stderr);
    assert.match(result.stderr, /^Failed to start Kestrune: Failed to load the tray icon library: .*libayatana-appindicator3\.so\.1.*libappindicator3\.so\.1/m);
  });
});

describe('start-up without a home directory', () => {
  // Needs a user id that the password database does not know, which only root can take.
  const skip = process.getuid() !== 0 ? 'needs root to run as an unknown user' : false;

  it('stops with "No home directory" and creates no files', { skip }, async () => {
    const cwd = await makeHome();
    // A copy the unknown user can reach, wherever the build folder lies.
    const binaries = await makeHome();
    try {
      fs.chmodSync(cwd, 0o777);
      fs.chmodSync(binaries, 0o755);
      const binary = path.join(binaries, 'kestrune');
      fs.copyFileSync(kestruneBinary, binary);
      fs.chmodSync(binary, 0o755);
      const environment = appEnvironment({ home: '', display: ':0' });
      delete environment.HOME;
      const result = spawnSync('setpriv', ['--reuid=54321', '--regid=54321', '--clear-groups', binary], {
        cwd,
        env: environment,
        encoding: 'utf8',
        timeout: 60000,
      });
      assert.equal(result.stderr.trim(), 'No home directory');
      assert.notEqual(result.status, 0);
      assert.deepEqual(fs.readdirSync(cwd), []);
    } finally {
      await removeHome(cwd);
      await removeHome(binaries);
    }
  });
});
