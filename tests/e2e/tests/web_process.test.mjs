// The web process of the window ends (killed here, as the kernel would for memory): the window loads the
// app again instead of staying blank, and says so once.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { AppSession, descendantsRunning, isRunning, useDisplay, waitFor } from '../lib/harness.mjs';

const NOTICE = 'The page was reloaded after a crash.';

// The WebKit web processes of the app.
const webProcesses = (pid) => descendantsRunning(pid, 'WebKitWebProcess');

const noticeShown = (app) =>
  app.execute(`return Array.from(document.querySelectorAll('[role="status"]')).some((n) => n.textContent.includes(${JSON.stringify(NOTICE)}))`);

describe('a web process that ends', () => {
  const env = useDisplay({ before, after });
  let app;

  before(async () => {
    app = await AppSession.start({ home: await env.home(), display: env.display });
  });
  after(async () => {
    if (app) await app.stop();
  });

  it('is replaced: the page comes back, says once that it was reloaded, and answers commands', async () => {
    await app.navigate('kestrune://app/console');
    await app.waitForText('main h1', (t) => t === 'Console');
    assert.equal(await noticeShown(app), false, 'no notice on an ordinary start');
    await app.execute('window.__e2eBeforeCrash = true; return null;');

    const [victim] = webProcesses(app.appPid());
    assert.ok(victim, 'the web process is found');
    process.kill(victim, 'SIGKILL');
    await waitFor(() => !isRunning(victim), { what: 'the web process to end' });

    // A new page of the app: none of the old page's state, the bridge in place, the notice shown.
    await waitFor(
      () => app.execute('return document.readyState === "complete" && typeof window.__kestrune === "object" && !window.__e2eBeforeCrash'),
      { timeout: 60000, what: 'the page to come back' },
    );
    await waitFor(() => noticeShown(app), { what: 'the notice' });
    assert.equal((await app.invoke('server_get_config', {})).ok, true);
    const [replacement] = webProcesses(app.appPid());
    assert.ok(replacement && replacement !== victim, 'a new web process serves the page');

    for (const theme of ['dark', 'light']) {
      await app.execute(`localStorage.setItem('kestrune-theme', '${theme}'); document.documentElement.setAttribute('data-theme', '${theme}'); return null;`);
      for (const [width, height] of [[1280, 900], [900, 650]]) {
        await app.command('POST', '/window/rect', { width, height }).catch(() => {});
        await app.screenshot(`crash-reload-notice-${theme}-${width}x${height}`);
      }
    }

    // Dismissed, and not told again on a later load.
    await app.execute(`Array.from(document.querySelectorAll('[role="status"] button')).find((b) => b.textContent === 'Dismiss').click(); return null;`);
    await waitFor(async () => !(await noticeShown(app)), { what: 'the notice to go' });
    await app.refresh();
    await app.waitForText('main h1', (t) => t.length > 0);
    assert.equal(await noticeShown(app), false);
  });
});
