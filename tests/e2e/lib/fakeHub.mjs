// Starts build/fakes/fake-hub, the stand-in for the Hugging Face hub, and hands out its address and the
// requests it has seen.
//
//   const hub = await startFakeHub({ generate: 59, paceMs: 500 });
//   AppSession.start({ home, display, env: { KESTRUNE_HF_URL: hub.url } });
//   hub.requests();   // ["GET /api/models?search=gguf&...", ...]
//   await hub.stop();

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { repoRoot } from './harness.mjs';

export const fakeHubBinary = path.resolve(process.env.KESTRUNE_FAKE_HUB ?? path.join(repoRoot, 'build/fakes/fake-hub'));

export async function startFakeHub({ generate = 0, catalogue, paceMs = 0, chunk } = {}) {
  const record = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'kestrune-fake-hub-')), 'requests.log');
  const args = ['--generate', String(generate), '--pace-ms', String(paceMs), '--record', record];
  if (catalogue) args.push('--catalogue', catalogue);
  if (chunk) args.push('--chunk', String(chunk));
  const child = spawn(fakeHubBinary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stderr.on('data', (data) => (output += data));
  const url = await new Promise((resolve, reject) => {
    let line = '';
    child.stdout.on('data', (data) => {
      line += data;
      if (line.includes('\n')) resolve(line.trim());
    });
    child.on('exit', (code) => reject(new Error(`fake-hub ended (${code}): ${output}`)));
    child.on('error', reject);
  });
  return {
    url,
    requests() {
      try {
        return fs.readFileSync(record, 'utf8').split('\n').filter(Boolean);
      } catch {
        return [];
      }
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = once(child, 'exit');
        child.kill('SIGTERM');
        await ended;
      }
      fs.rmSync(path.dirname(record), { recursive: true, force: true });
    },
  };
}
