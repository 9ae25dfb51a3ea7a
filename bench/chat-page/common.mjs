// What the chat page's benchmarks share: the fake llama-server installed in a fresh home, and figures.
import path from 'node:path';

import { prepareFakeServerHome } from '../lib/fakeServerHome.mjs';

export const fakes = process.env.KESTRUNE_FAKES ?? path.resolve('build/fakes');

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
export const fmt = (ms) => `${ms.toFixed(1)} ms`;

// A data folder with the fake llama-server installed as the server, one model, the port and its script.
export function prepareHome(home, port, script) {
  prepareFakeServerHome(home, { fakes, port, script });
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
