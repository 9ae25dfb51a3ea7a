// The window shows the user's theme from its first frame: at start and while its page is loaded again after
// the web process ended, nothing of the other theme's brightness is drawn. The screen is read straight from
// Xvfb's frame buffer file, as fast as it can be read, from before the window exists until the page stands;
// the app runs without WebDriver (whose session would end with the page), and the start-up marks it writes
// (KESTRUNE_BENCH_LOG) tell when the page has rendered and sent its commands.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import zlib from 'node:zlib';

import {
  AppSession,
  appEnvironment,
  artifactsDir,
  descendantsRunning,
  isRunning,
  kestruneBinary,
  makeHome,
  removeHome,
  startDisplay,
  waitFor,
} from '../lib/harness.mjs';

// The part of the screen looked at: the window's default size at the top left corner, where it opens
// without a window manager; every 8th pixel of it is read.
const AREA = { width: 1200, height: 800, step: 8 };

// Xvfb's screen file: a big-endian XWD header, the colour map, then the pixels in the machine's own order.
function openScreen(file) {
  const fd = fs.openSync(file, 'r');
  const header = Buffer.alloc(100);
  fs.readSync(fd, header, 0, 100, 0);
  const field = (index) => header.readUInt32BE(index * 4);
  const [headerSize, bitsPerPixel, bytesPerLine, colours] = [field(0), field(11), field(12), field(19)];
  assert.equal(bitsPerPixel, 32, 'a screen of 32 bits per pixel');
  const start = headerSize + colours * 12;
  const row = Buffer.alloc(AREA.width * 4);
  const samples = (AREA.width / AREA.step) * (AREA.height / AREA.step);
  return {
    // One picture of the area: [r, g, b] per sample, row by row.
    read() {
      const picture = new Uint8Array(samples * 3);
      let at = 0;
      for (let y = 0; y < AREA.height; y += AREA.step) {
        fs.readSync(fd, row, 0, row.length, start + y * bytesPerLine);
        for (let x = 0; x < AREA.width; x += AREA.step) {
          const pixel = row.readUInt32LE(x * 4);
          picture[at++] = (pixel >> 16) & 0xff;
          picture[at++] = (pixel >> 8) & 0xff;
          picture[at++] = pixel & 0xff;
        }
      }
      return picture;
    },
    close: () => fs.closeSync(fd),
  };
}

// The mean brightness (0 black to 1 white) of what is drawn in a picture, or null while nothing is. The root
// window is black, and so is the part of the window the X server has not drawn yet when the picture is read.
function brightness(picture) {
  let sum = 0;
  let drawn = 0;
  for (let i = 0; i < picture.length; i += 3) {
    const [r, g, b] = [picture[i], picture[i + 1], picture[i + 2]];
    if (!(r || g || b)) continue;
    drawn += 1;
    sum += (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
  }
  return drawn ? sum / drawn : null;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A picture as a PNG file, for a person to look at.
function writePng(file, picture) {
  const width = AREA.width / AREA.step;
  const height = AREA.height / AREA.step;
  const raw = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y += 1) {
    raw[y * (1 + width * 3)] = 0;
    Buffer.from(picture.buffer, y * width * 3, width * 3).copy(raw, y * (1 + width * 3) + 1);
  }
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const info = Buffer.alloc(13);
  info.writeUInt32BE(width, 0);
  info.writeUInt32BE(height, 4);
  info.set([8, 2, 0, 0, 0], 8);
  fs.writeFileSync(
    file,
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk('IHDR', info),
      chunk('IDAT', zlib.deflateSync(raw)),
      chunk('IEND', Buffer.alloc(0)),
    ]),
  );
}

// Runs the app in `home` and watches the screen from its start, through the end of its web process, until
// the page is back. Answers the brightness of every picture that differed from the one before, in order.
async function watchStartAndCrash(display, framebuffer, home, name) {
  const log = path.join(home, 'marks.log');
  const marks = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').trim().split('\n').map((line) => line.split(' ')[0]) : []);
  const screen = openScreen(path.join(framebuffer, 'Xvfb_screen0'));
  const seen = [];
  let last = '';
  let running = true;
  const look = async () => {
    while (running) {
      const picture = screen.read();
      const key = Buffer.from(picture.buffer).toString('base64');
      if (key !== last) {
        last = key;
        const shown = brightness(picture);
        if (shown !== null) {
          if (seen.length < 6) writePng(path.join(artifactsDir, `${name}-frame-${seen.length}.png`), picture);
          seen.push(shown);
        }
      }
      await new Promise((resolve) => setImmediate(resolve));
    }
  };
  await fsp.mkdir(artifactsDir, { recursive: true });
  const app = spawn(kestruneBinary, [], {
    env: appEnvironment({ home, display, env: { KESTRUNE_BENCH_LOG: log } }),
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const looking = look();
  try {
    await waitFor(() => marks().includes('command'), { timeout: 60000, what: 'the page to send its first command' });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const started = seen.length;
    const [victim] = descendantsRunning(app.pid, 'WebKitWebProcess');
    const before = marks().length;
    process.kill(victim, 'SIGKILL');
    await waitFor(() => !isRunning(victim), { what: 'the web process to end' });
    await waitFor(() => marks().slice(before).includes('command'), { timeout: 60000, what: 'the page to come back' });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    return { start: seen.slice(0, started), crash: seen.slice(started) };
  } finally {
    running = false;
    await looking;
    screen.close();
    const ended = once(app, 'exit');
    app.kill('SIGTERM');
    await ended;
  }
}

describe('the first frame', () => {
  let framebuffer;
  let screen;
  const homes = [];
  before(async () => {
    framebuffer = await fsp.mkdtemp(path.join(os.tmpdir(), 'kestrune-e2e-screen-'));
    screen = await startDisplay({ framebuffer });
  });
  after(async () => {
    if (screen) await screen.stop();
    for (const home of homes) await removeHome(home);
    await fsp.rm(framebuffer, { recursive: true, force: true });
  });

  it('is dark for a new user, at start and while the page is loaded again after a crash', async () => {
    const home = await makeHome();
    homes.push(home);
    const { start, crash } = await watchStartAndCrash(screen.display, framebuffer, home, 'first-frame-dark');
    assert.ok(start.length > 0, 'the window was seen');
    const light = [...start, ...crash].filter((shown) => shown > 0.3);
    assert.deepEqual(light, [], `pictures at start: ${start.map((s) => s.toFixed(2))}; after the crash: ${crash.map((s) => s.toFixed(2))}`);
  });

  it('is light once the page has shown the light theme, at start and after a crash', async () => {
    const home = await makeHome();
    homes.push(home);
    const app = await AppSession.start({ home, display: screen.display });
    try {
      await app.execute(`localStorage.setItem('kestrune-theme', 'light')`);
      await app.refresh();
      const remembered = path.join(home, '.kestrune/window-theme');
      await waitFor(() => fs.existsSync(remembered) && fs.readFileSync(remembered, 'utf8') === 'light', {
        what: 'the window to remember the light theme',
      });
    } finally {
      await app.closeWindow();
      await app.stop();
    }
    const { start, crash } = await watchStartAndCrash(screen.display, framebuffer, home, 'first-frame-light');
    assert.ok(start.length > 0, 'the window was seen');
    const dark = [...start, ...crash].filter((shown) => shown < 0.7);
    assert.deepEqual(dark, [], `pictures at start: ${start.map((s) => s.toFixed(2))}; after the crash: ${crash.map((s) => s.toFixed(2))}`);
  });
});
