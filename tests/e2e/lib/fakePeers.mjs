// The fake llama-server installed in a data folder, and the MCP registry stand-in (build/fakes/mcp-registry).
//
//   const record = installFakeLlama(home, { port, script });   // the requests it saw are logged in `record`
//   const registry = await startFakeRegistry(home, { pages: {...}, npm: {...} });
//   AppSession.start({ home, display, env: { KESTRUNE_MCP_REGISTRY_URL: registry.url } });
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

import { repoRoot } from './harness.mjs';

const fakeLlamaServer = path.join(repoRoot, 'build/fakes/llama-server');
const fakeRegistry = path.join(repoRoot, 'build/fakes/mcp-registry');

// The fake llama-server as the installed one, a model `tiny.gguf`, the server on `port` and its scripted
// answers; answers the file where it records the requests.
export function installFakeLlama(home, { port, script }) {
  const dir = path.join(home, '.kestrune');
  fs.mkdirSync(path.join(dir, 'models'), { recursive: true });
  fs.copyFileSync(fakeLlamaServer, path.join(dir, 'llama-server'));
  fs.chmodSync(path.join(dir, 'llama-server'), 0o755);
  fs.writeFileSync(path.join(dir, 'models', 'tiny.gguf'), 'GGUF');
  fs.writeFileSync(path.join(dir, 'server-config.json'), JSON.stringify({ port }, null, 2));
  fs.writeFileSync(path.join(dir, 'fake-llama.json'), JSON.stringify(script));
  return path.join(dir, 'fake-llama-record.jsonl');
}

// Starts the registry stand-in answering from `script`; answers its address, its request log and how to stop it.
export async function startFakeRegistry(dir, script) {
  const scriptFile = path.join(dir, 'registry.json');
  const log = path.join(dir, 'registry-requests.log');
  fs.writeFileSync(scriptFile, JSON.stringify(script));
  const child = spawn(fakeRegistry, [scriptFile, log], { stdio: ['ignore', 'pipe', 'inherit'] });
  const [url] = await Promise.race([
    new Promise((resolve) => readline.createInterface({ input: child.stdout }).once('line', (line) => resolve([line.trim()]))),
    new Promise((_, reject) => child.once('exit', (code) => reject(new Error(`the fake registry ended (${code})`)))),
  ]);
  return {
    url,
    requests: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
    stop: () => child.kill('SIGTERM'),
  };
}
