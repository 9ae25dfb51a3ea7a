// Drives the real kestrune window: a private X display (Xvfb), a temporary HOME, and a WebDriver session
// through WebKitWebDriver, which starts `kestrune --automation` and talks to its web view.
//
//   const display = await startDisplay();
//   const home = await makeHome();
//   const app = await AppSession.start({ home, display });          // setup marked complete: no wizard
//   const fresh = await AppSession.start({ home, display, setupComplete: false });  // as a first run
//   await app.waitForText('[data-testid="server-config"]', (text) => text.includes('1244'));
//   const reply = await app.invoke('server_get_config', {});   // { ok: true, value } or { ok: false, error }
//   await app.screenshot('start-page');                        // tests/e2e/artifacts/start-page.png
//   await app.resizeViewport(900, 650);                        // the page gets 900 x 650 CSS pixels
//   await app.closeWindow();                                   // the app ends as when the user closes it
//   await app.stop(); await display.stop(); await removeHome(home);

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');
export const kestruneBinary = path.resolve(process.env.KESTRUNE_BINARY ?? path.join(repoRoot, 'build/kestrune'));
export const artifactsDir = path.join(repoRoot, 'tests/e2e/artifacts');
// The session's own limit for a script and for a page load.
const SESSION_LIMIT_MS = 60000;
const webDriverBinary = process.env.KESTRUNE_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

// Every public service points at a closed local port, so nothing the app does reaches the internet.
const offlineServices = {
  KESTRUNE_GITHUB_API_URL: 'http://127.0.0.1:9',
  KESTRUNE_GITHUB_URL: 'http://127.0.0.1:9',
  KESTRUNE_HF_URL: 'http://127.0.0.1:9',
  KESTRUNE_MCP_REGISTRY_URL: 'http://127.0.0.1:9',
  KESTRUNE_NPM_API_URL: 'http://127.0.0.1:9',
};

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns something other than undefined/false, or fails after `timeout` ms.
export async function waitFor(probe, { timeout = 30000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`Timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
    }
    await sleep(interval);
  }
}

export async function makeHome() {
  return fsp.mkdtemp(path.join(os.tmpdir(), 'kestrune-e2e-home-'));
}

export async function removeHome(home) {
  if (home) await fsp.rm(home, { recursive: true, force: true });
}

// The environment of the app: the given HOME and display, XDG folders following HOME, X11, no internet.
export function appEnvironment({ home, display, env = {} }) {
  const base = { ...process.env };
  for (const key of Object.keys(base)) {
    if (key.startsWith('XDG_') || key.startsWith('KESTRUNE_') || key === 'WAYLAND_DISPLAY') delete base[key];
  }
  return { ...base, ...offlineServices, HOME: home, DISPLAY: display, GDK_BACKEND: 'x11', ...env };
}

async function stopProcess(child, { signal = 'SIGTERM', timeout = 5000 } = {}) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = once(child, 'exit');
  child.kill(signal);
  const timer = setTimeout(() => child.kill('SIGKILL'), timeout);
  await exited;
  clearTimeout(timer);
}

// A private X server on a display number nobody uses (Xvfb picks it and reports it on fd 3). With
// `framebuffer`, a folder, the screen is also kept there as the file Xvfb_screen0 (XWD format, updated as it
// is drawn) and the root window is black.
export async function startDisplay({ framebuffer } = {}) {
  const extra = framebuffer ? ['-fbdir', framebuffer, '-br'] : [];
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x1000x24', '-nolisten', 'tcp', ...extra], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  xvfb.stderr.on('data', (chunk) => (stderr += chunk));
  let number = '';
  const display = await new Promise((resolve, reject) => {
    xvfb.stdio[3].on('data', (chunk) => {
      number += chunk;
      if (number.includes('\n')) resolve(`:${number.trim()}`);
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${stderr}`)));
    xvfb.on('error', reject);
  });
  return { display, stop: () => stopProcess(xvfb) };
}

export async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// The ids of the processes whose parent is `pid`.
export function childPids(pid) {
  const out = [];
  let tasks = [];
  try {
    tasks = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const task of tasks) {
    try {
      const text = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (text) out.push(...text.split(/\s+/).map(Number));
    } catch {
      // the task ended meanwhile
    }
  }
  return out;
}

// The running processes below `pid` (children and further down) whose command line contains `text`.
export function descendantsRunning(pid, text) {
  const found = [];
  const walk = (parent) => {
    for (const child of childPids(parent)) {
      let command = '';
      try {
        command = fs.readFileSync(`/proc/${child}/cmdline`, 'utf8');
      } catch {
        continue;
      }
      if (command.includes(text) && isRunning(child)) found.push(child);
      walk(child);
    }
  };
  walk(pid);
  return found;
}

export function isRunning(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/\) Z /.test(stat);  // a zombie has ended
  } catch {
    return false;
  }
}

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {}

// One WebKitWebDriver with one session, i.e. one running kestrune.
export class AppSession {
  constructor(driver, base, sessionId, output) {
    this.driver = driver;
    this.base = base;
    this.sessionId = sessionId;
    this.output = output;  // the driver's and the app's stderr, for failure messages
  }

  // With `setupComplete` (the default) the first-run setup wizard is marked as done before the test sees
  // the page, as for a returning user; the wizard's own tests pass false. `cwd`: the working folder of the
  // driver, which the app and the programs it starts inherit.
  static async start({ home, display, env = {}, args = [], setupComplete = true, cwd }) {
    if (!fs.existsSync(kestruneBinary)) throw new Error(`${kestruneBinary} is missing: build it first`);
    return AppSession.#open({
      env: appEnvironment({ home, display, env }),
      cwd,
      browser: { binary: kestruneBinary, args: ['--automation', ...args] },
      setupComplete,
    });
  }

  // A new session on the app this one started, in the same run: a session ends with the web process of its
  // page (killed, crashed), while the app goes on and loads its page again. Drives that page as it is.
  async takeOver() {
    const pid = this.appPid();
    if (!pid) throw new Error('the app of the session has ended');
    // The driver started the app with the address of the app's inspector server, where it is reached.
    const inspector = fs
      .readFileSync(`/proc/${pid}/environ`, 'utf8')
      .split('\0')
      .find((entry) => entry.startsWith('WEBKIT_INSPECTOR_SERVER='));
    if (!inspector) throw new Error('the app was started without an inspector server');
    const session = await AppSession.#open({
      env: process.env,
      browser: { targetAddress: inspector.slice('WEBKIT_INSPECTOR_SERVER='.length) },
      setupComplete: false,
    });
    session.takenOverPid = pid;
    return session;
  }

  static async #open({ env, cwd, browser, setupComplete }) {
    const port = await freePort();
    const driver = spawn(webDriverBinary, [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'], cwd });
    const output = { text: '' };
    const keep = (chunk) => {
      output.text += chunk;
      if (output.text.length > 100000) output.text = output.text.slice(-50000);
    };
    driver.stdout.on('data', keep);
    driver.stderr.on('data', keep);
    const base = `http://127.0.0.1:${port}`;
    try {
      await waitFor(async () => (await (await fetch(`${base}/status`)).json()).value.ready === true, {
        what: 'WebKitWebDriver to listen',
      });
      const created = await request(base, 'POST', '/session', {
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': browser,
            timeouts: { script: SESSION_LIMIT_MS, pageLoad: SESSION_LIMIT_MS, implicit: 0 },
          },
        },
      });
      const session = new AppSession(driver, base, created.sessionId, output);
      await session.waitForBridge();
      if (setupComplete) await session.markSetupComplete();
      return session;
    } catch (error) {
      await stopProcess(driver);
      error.message += `\n--- driver and app output ---\n${output.text}`;
      throw error;
    }
  }

  command(method, suffix, body) {
    return request(this.base, method, `/session/${this.sessionId}${suffix}`, body);
  }

  execute(script, ...args) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  // `script` ends by calling its last argument with the result.
  executeAsync(script, ...args) {
    return this.command('POST', '/execute/async', { script, args });
  }

  // Runs a command through the page's own bridge: { ok: true, value } or { ok: false, error, type }.
  invoke(name, args) {
    return this.executeAsync(
      `const [name, args, done] = arguments;
       window.__kestrune.invoke(name, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error, type: typeof error }));`,
      name,
      args,
    );
  }

  // Stores the finished setup and reloads the page once when it was not stored yet, so the wizard, which
  // the page decides on at load, is gone.
  async markSetupComplete() {
    const changed = await this.execute(`
      if (localStorage.getItem('kestrune-setup-complete')) return false;
      localStorage.setItem('kestrune-setup-complete', 'true');
      return true;`);
    if (changed) await this.refresh();
  }

  async waitForBridge() {
    await waitFor(
      // The page's markup holds a drawn start frame until React's first commit replaces it.
      () => this.execute('return document.readyState === "complete" && typeof window.__kestrune === "object" && !document.querySelector("[data-start-frame]")'),
      { timeout: 60000, what: 'the page and its bridge' },
    );
  }

  url() {
    return this.command('GET', '/url');
  }

  async navigate(url) {
    await this.command('POST', '/url', { url });
    await this.waitForBridge();
  }

  async refresh() {
    await this.command('POST', '/refresh', {});
    await this.waitForBridge();
  }

  async find(css, { timeout = 30000 } = {}) {
    return waitFor(
      async () => {
        const found = await this.command('POST', '/elements', { using: 'css selector', value: css });
        return found.length > 0 ? found[0][ELEMENT_KEY] : undefined;
      },
      { timeout, what: `element ${css}` },
    );
  }

  async text(css, options) {
    const id = await this.find(css, options);
    return this.command('GET', `/element/${id}/text`);
  }

  // Waits until the element's visible text satisfies `accept` and returns the text.
  async waitForText(css, accept, { timeout = 30000 } = {}) {
    let last = '';
    try {
      return await waitFor(
        async () => {
          last = await this.text(css, { timeout });
          return accept(last) ? last : undefined;
        },
        { timeout, what: `text of ${css}` },
      );
    } catch (error) {
      error.message += ` (last text: ${JSON.stringify(last)})`;
      throw error;
    }
  }

  // Lets finite animations end and two frames paint first, so the picture shows what the DOM holds.
  async settle() {
    await this.executeAsync(`
      const done = arguments[0];
      const finite = document.getAnimations().filter((a) => a.playState === 'running' &&
        Number.isFinite(a.effect?.getComputedTiming().endTime));
      Promise.all(finite.map((a) => a.finished.catch(() => {}))).then(() =>
        requestAnimationFrame(() => requestAnimationFrame(() => done(null))));`);
  }

  async screenshot(name) {
    await this.settle();
    const data = await this.command('GET', '/screenshot');
    await fsp.mkdir(artifactsDir, { recursive: true });
    const file = path.join(artifactsDir, `${name}.png`);
    await fsp.writeFile(file, Buffer.from(data, 'base64'));
    return file;
  }

  // Sizes the window so that the page gets `width` x `height` CSS pixels.
  async resizeViewport(width, height) {
    let rect = { width, height };
    for (let attempt = 0; attempt < 3; attempt += 1) {
      await this.command('POST', '/window/rect', rect);
      await sleep(300);
      const shown = await waitFor(
        () => this.execute('return [window.innerWidth, window.innerHeight]').then(([w, h]) => (w > 0 && h > 0 ? { w, h } : false)),
        { what: 'the page size' },
      );
      if (shown.w === width && shown.h === height) return;
      rect = { width: rect.width + width - shown.w, height: rect.height + height - shown.h };
    }
    throw new Error(`the page did not become ${width} x ${height}`);
  }

  // The kestrune process the driver started.
  appPid() {
    if (this.takenOverPid) return isRunning(this.takenOverPid) ? this.takenOverPid : undefined;
    const binary = fs.realpathSync(kestruneBinary);
    return childPids(this.driver.pid).find((pid) => {
      try {
        return fs.realpathSync(`/proc/${pid}/exe`) === binary;
      } catch {
        return false;
      }
    });
  }

  // Closes the window as the user would; the app ends on its own.
  async closeWindow() {
    const pid = this.appPid();
    const helpers = helpersOf(pid);
    await this.command('DELETE', '/window').catch(() => {});
    if (pid) await waitFor(() => !isRunning(pid), { timeout: 30000, what: 'the app to end' });
    await helpersEnded(helpers);
  }

  // Ends the session and its driver; when the app has ended with them, returns once its WebKit processes
  // have too, so that a run started next finds what the last one stored.
  async stop() {
    const pid = this.appPid();
    const helpers = helpersOf(pid);
    await request(this.base, 'DELETE', `/session/${this.sessionId}`).catch(() => {});
    await stopProcess(this.driver);
    if (pid && !isRunning(pid)) await helpersEnded(helpers);
  }
}

// The web engine's processes of the app. Its network process keeps the page's local storage and writes
// it out when the app has ended, before it ends itself: a run started before that would not see it.
function helpersOf(pid) {
  return pid ? descendantsRunning(pid, 'WebKit') : [];
}

function helpersEnded(helpers) {
  return waitFor(() => helpers.every((helper) => !isRunning(helper)), {
    timeout: 30000,
    what: "the app's web engine processes to end (the network process writes local storage out first)",
  });
}

// Longer than any command may take by the session's own timeouts (a script or a page load): a driver that
// has not answered by then has lost its browser (a web process that died mid-command leaves it waiting for
// good), and the test fails here instead of hanging until the suite's time runs out.
const COMMAND_LIMIT_MS = 2.5 * SESSION_LIMIT_MS;

async function request(base, method, suffix, body) {
  let response;
  let reply;
  try {
    response = await fetch(`${base}${suffix}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(COMMAND_LIMIT_MS),
    });
    // The limit holds for the body too.
    reply = await response.json();
  } catch (error) {
    if (error.name === 'TimeoutError') {
      throw new WebDriverError(`${method} ${suffix}: no answer from WebKitWebDriver in ${COMMAND_LIMIT_MS / 1000} s`);
    }
    throw error;
  }
  if (!response.ok) {
    const error = reply.value ?? {};
    throw new WebDriverError(`${method} ${suffix}: ${error.error ?? response.status}: ${error.message ?? ''}`);
  }
  return reply.value;
}

// Starts a display and hands each test a fresh HOME; use inside a describe() block.
export function useDisplay(hooks) {
  const state = { display: undefined, homes: [] };
  hooks.before(async () => {
    state.display = (await startDisplay());
  });
  hooks.after(async () => {
    for (const home of state.homes) await removeHome(home);
    if (state.display) await state.display.stop();
  });
  return {
    get display() {
      return state.display.display;
    },
    async home() {
      const home = await makeHome();
      state.homes.push(home);
      return home;
    },
  };
}
