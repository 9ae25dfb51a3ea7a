// Local stand-ins for GitHub's latest llama.cpp release and the Hugging Face hub, in this test process.
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import { once } from 'node:events';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { sleep } from './harness.mjs';

// A release archive laid out as llama.cpp ships it: one top folder holding `llama-server` (here `server`,
// an executable file such as the fake llama-server).
export async function releaseArchive(tag, server) {
  const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'kestrune-e2e-release-'));
  try {
    const top = path.join(dir, `llama-${tag}`);
    fs.mkdirSync(top);
    fs.copyFileSync(server, path.join(top, 'llama-server'));
    fs.chmodSync(path.join(top, 'llama-server'), 0o755);
    const file = path.join(dir, 'release.tar.gz');
    const tar = spawnSync('tar', ['-czf', file, '-C', dir, `llama-${tag}`]);
    if (tar.status !== 0) throw new Error(`tar failed: ${tar.stderr}`);
    return fs.readFileSync(file);
  } finally {
    await fsp.rm(dir, { recursive: true, force: true });
  }
}

// Serves, on 127.0.0.1:
//   GET /repos/ggml-org/llama.cpp/releases/latest            the release record of `tag` (the first
//                                                             `failReleases` lookups answer 503)
//   GET /ggml-org/llama.cpp/releases/download/<tag>/<asset>  the archive
//   GET /<owner>/<repo>/resolve/main/<file>.gguf              `model` in paced chunks
// `requests` lists every path asked for.
export async function startFakeServices({ tag, archive, model, failReleases = 0, chunks = 40, chunkDelayMs = 60 }) {
  const asset = `llama-${tag}-bin-ubuntu-x64.tar.gz`;
  const digest = crypto.createHash('sha256').update(archive).digest('hex');
  const requests = [];
  let releaseLookups = 0;
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://localhost');
    requests.push(url.pathname);
    if (url.pathname === '/repos/ggml-org/llama.cpp/releases/latest') {
      releaseLookups += 1;
      if (releaseLookups <= failReleases) {
        res.writeHead(503, { 'content-type': 'text/plain' }).end('busy');
        return;
      }
      const record = { tag_name: tag, name: tag, assets: [{ name: asset, size: archive.length, digest: `sha256:${digest}` }] };
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(record));
    } else if (url.pathname === `/ggml-org/llama.cpp/releases/download/${tag}/${asset}`) {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': archive.length }).end(archive);
    } else if (/^\/[^/]+\/[^/]+\/resolve\/main\/[^/]+\.gguf$/.test(url.pathname)) {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': model.length });
      const size = Math.ceil(model.length / chunks);
      for (let offset = 0; offset < model.length; offset += size) {
        res.write(model.subarray(offset, offset + size));
        await sleep(chunkDelayMs);
      }
      res.end();
    } else {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('Not Found');
    }
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    requests,
    env: { KESTRUNE_GITHUB_API_URL: url, KESTRUNE_GITHUB_URL: url, KESTRUNE_HF_URL: url },
    async stop() {
      server.closeAllConnections();
      server.close();
    },
  };
}

// A few bytes that begin like a GGUF file.
export function tinyModel(size = 256 * 1024) {
  const bytes = Buffer.alloc(size);
  bytes.write('GGUF', 0, 'ascii');
  return bytes;
}
