// A home whose data folder holds the fake llama-server as the installed server, one model file "tiny.gguf",
// a server configuration on `port` and the fake's script.
import fs from 'node:fs';
import path from 'node:path';

export function prepareFakeServerHome(home, { fakes, port, script }) {
  const dir = path.join(home, '.kestrune');
  fs.mkdirSync(path.join(dir, 'models'), { recursive: true });
  fs.copyFileSync(path.join(fakes, 'llama-server'), path.join(dir, 'llama-server'));
  fs.chmodSync(path.join(dir, 'llama-server'), 0o755);
  fs.writeFileSync(path.join(dir, 'models', 'tiny.gguf'), 'GGUF');
  fs.writeFileSync(path.join(dir, 'server-config.json'), JSON.stringify({ port }, null, 2));
  fs.writeFileSync(path.join(dir, 'fake-llama.json'), JSON.stringify(script));
}
