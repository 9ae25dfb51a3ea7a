// What the chat page's benchmarks share: the fake llama-server installed in a fresh home, and figures.
import fs from 'node:fs';
import path from 'node:path';

export const fakes = process.env.KESTRUNE_FAKES ?? path.resolve('build/fakes');

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
export const fmt = (ms) => `${ms.toFixed(1)} ms`;

// A data folder with the fake llama-server installed as the server, one model, the port and its script.
export function prepareHome(home, port, script) {
  const dir = path.join(home, '.kestrune');
  fs.mkdirSync(path.join(dir, 'models'), { recursive: true });
  fs.copyFileSync(path.join(fakes, 'llama-server'), path.join(dir, 'llama-server'));
  fs.chmodSync(path.join(dir, 'llama-server'), 0o755);
  fs.writeFileSync(path.join(dir, 'models', 'tiny.gguf'), 'GGUF');
  fs.writeFileSync(path.join(dir, 'server-config.json'), JSON.stringify({ port }, null, 2));
  fs.writeFileSync(path.join(dir, 'fake-llama.json'), JSON.stringify(script));
}

export async function check(reply) {
  if (!reply.ok) throw new Error(reply.error);
  return reply.value;
}

// One streamed answer of the fake: the pieces as fast as it can, a stop chunk and [DONE].
export function sseOf(pieces) {
  return [
    ...pieces.map((content) => ({ data: { choices: [{ index: 0, delta: { content } }] } })),
    { data: { choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] } },
    { data: '[DONE]' },
  ];
}

export const titleRule = {
  contains: "Summarize the user's message",
  response: { status: 200, json: { choices: [{ message: { role: 'assistant', content: 'Bench' } }] } },
};

// Starts the fake as the installed server with the model loaded.
export async function startServer(app, waitFor) {
  await check(await app.invoke('server_start', { modelName: 'tiny.gguf' }));
  await waitFor(async () => (await app.invoke('server_health', {})).value?.connected, { what: 'the fake server', timeout: 60000 });
}
