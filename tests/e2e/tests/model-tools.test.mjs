// The multi-model page, the model profiles and the prompt creator in the real window, against the fake
// llama-server serving two model files that answer differently: Quick Swap moves the badge, the A/B
// comparison shows each model's answer in its column and leaves both in chat, a profile applied to the chat takes effect, and the
// prompt creator streams a prompt, saves it and leaves no conversation behind.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { AppSession, freePort, repoRoot, useDisplay, waitFor } from '../lib/harness.mjs';
import { clickText, count, findEnabled, pressKeys, waitForShownText } from '../lib/view.mjs';

const fakeLlamaServer = path.join(repoRoot, 'build/fakes/llama-server');
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

const text = (content, delay_ms) => ({ data: { choices: [{ index: 0, delta: { content }, finish_reason: null }] }, delay_ms });
const stop = { data: { choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] } };
const streamed = (pieces, delay = 150) => ({ status: 200, sse: [...pieces.map((piece) => text(piece, delay)), stop, { data: '[DONE]' }] });

// Each model needs a moment to load, and refuses chats until then, as the real server does.
const script = {
  loading_ms: 1500,
  loading_blocks_chat: true,
  chat_by_model: {
    'alpha.gguf': [streamed(['Alpha ', 'says hi.'])],
    'beta.gguf': [
      streamed(['Beta ', 'says hello.']),
      // Slow enough to be seen while it streams.
      streamed(['```markdown\n', 'You are a patient tutor.\n', 'Explain step by step.\n', '```'], 1500),
    ],
  },
};

async function homeWithTwoModels(env) {
  const home = await env.home();
  const dir = path.join(home, '.kestrune');
  fs.mkdirSync(path.join(dir, 'models'), { recursive: true });
  fs.copyFileSync(fakeLlamaServer, path.join(dir, 'llama-server'));
  fs.chmodSync(path.join(dir, 'llama-server'), 0o755);
  fs.writeFileSync(path.join(dir, 'fake-llama.json'), JSON.stringify(script));
  fs.writeFileSync(path.join(dir, 'models', 'alpha.gguf'), 'GGUF alpha');
  fs.writeFileSync(path.join(dir, 'models', 'beta.gguf'), 'GGUF beta, a little larger');
  fs.writeFileSync(path.join(dir, 'server-config.json'), JSON.stringify({ port: await freePort() }, null, 2));
  return home;
}

const literal = (text) => (text.includes("'") ? `"${text}"` : `'${text}'`);

async function findXPath(app, xpath, { timeout = 30000 } = {}) {
  return waitFor(
    async () => {
      const found = await app.command('POST', '/elements', { using: 'xpath', value: xpath });
      return found.length > 0 ? found[0][ELEMENT_KEY] : undefined;
    },
    { timeout, what: xpath },
  );
}

// Whether the button with this whole visible text (or, with `part`, holding an element with it) is enabled.
async function buttonEnabled(app, text, { part = false } = {}) {
  const same = `normalize-space(.)=${literal(text)}`;
  const id = await findXPath(app, part ? `//button[.//*[${same}]]` : `//button[${same}]`);
  return app.command('GET', `/element/${id}/enabled`);
}

// The form field a label names.
async function field(app, label) {
  return findXPath(app, `//*[@id=//label[normalize-space(.)=${literal(label)}]/@for]`);
}

async function typeInto(app, id, text) {
  await app.command('POST', `/element/${id}/clear`, {});
  await app.command('POST', `/element/${id}/value`, { text });
}

async function typeByPlaceholder(app, placeholder, text) {
  await typeInto(app, await findXPath(app, `//*[@placeholder=${literal(placeholder)}]`), text);
}

async function choose(app, label, optionText) {
  const select = await field(app, label);
  const option = await app.command('POST', `/element/${select}/element`, {
    using: 'xpath',
    value: `./option[normalize-space(.)=${literal(optionText)}]`,
  });
  await app.command('POST', `/element/${option[ELEMENT_KEY]}/click`, {});
}

async function value(app, name, args = {}) {
  const reply = await app.invoke(name, args);
  assert.equal(reply.ok, true, `${name}: ${reply.error}`);
  return reply.value;
}

async function open(app, route) {
  await app.navigate(`kestrune://app${route}`);
}

async function picture(app, route, name, ready) {
  for (const theme of ['dark', 'light']) {
    await app.execute(`localStorage.setItem('kestrune-theme', '${theme}')`);
    await open(app, route);
    await app.waitForText('[data-testid="theme-name"]', (t) => t.toLowerCase() === `${theme} theme`);
    await ready();
    await app.screenshot(`${name}-${theme}`);
  }
  await app.execute(`localStorage.setItem('kestrune-theme', 'dark')`);
}

describe('multi-model, profiles and prompt creator', () => {
  const env = useDisplay({ before, after });
  let app;

  before(async () => {
    app = await AppSession.start({ home: await homeWithTwoModels(env), display: env.display });
  });
  after(async () => {
    if (app) {
      await app.invoke('server_stop', {}).catch(() => {});
      await app.stop();
    }
  });

  const badgeOn = () =>
    app.execute(`return [...document.querySelectorAll('button')]
      .filter((b) => [...b.querySelectorAll('span')].some((s) => s.textContent === 'loaded'))
      .map((b) => b.querySelector('span span').textContent)`);

  it('moves the loaded badge with Quick Swap', async () => {
    await open(app, '/multi-model');
    await findEnabled(app, 'alpha', { part: true });
    assert.deepEqual(await badgeOn(), []);

    await clickText(app, 'beta', { part: true });
    await waitFor(async () => (await badgeOn()).join() === 'beta', { timeout: 30000, what: 'the badge on beta' });
    assert.equal(await value(app, 'server_loaded_model'), 'beta.gguf');
    assert.equal(await buttonEnabled(app, 'beta', { part: true }), false);

    await clickText(app, 'alpha', { part: true });
    await waitFor(async () => (await badgeOn()).join() === 'alpha', { timeout: 30000, what: 'the badge on alpha' });
    assert.equal(await value(app, 'server_loaded_model'), 'alpha.gguf');
    await app.screenshot('multi-model-quick-swap');
  });

  it('Compare leaves the answers in chat', async () => {
    await clickText(app, 'Show');
    await choose(app, 'Model A', 'alpha');
    await choose(app, 'Model B', 'beta');
    assert.equal(await buttonEnabled(app, 'Compare'), false);
    // Typed and started from the keyboard: the prompt, then Tab to Compare and Enter.
    const prompt = await findXPath(app, `//textarea[@placeholder='Enter a prompt to test with both models...']`);
    await app.command('POST', `/element/${prompt}/click`, {});
    await pressKeys(app, ...'Say hello');
    await findEnabled(app, 'Compare');
    await pressKeys(app, '\uE004', '\uE007');

    const columns = () => app.execute(`return [...document.querySelectorAll('[data-testid="answer-column"]')].map((c) => c.innerText)`);
    const [a] = await waitFor(async () => {
      const list = await columns();
      return list.length === 2 && list[0].includes('Alpha says hi.') ? list : undefined;
    }, { timeout: 60000, what: 'answer A' });
    assert.match(a.trim(), /^alpha\s+Alpha says hi\.$/);
    const [, b] = await waitFor(async () => {
      const list = await columns();
      return list[1].includes('Beta says hello.') ? list : undefined;
    }, { timeout: 60000, what: 'answer B' });
    assert.match(b.trim(), /^beta\s+Beta says hello\.$/);
    await findEnabled(app, 'Compare');
    assert.equal(await count(app, '[role="alert"]'), 0);
    await app.screenshot('multi-model-compared');

    // Each conversation holds the prompt and its model's answer, stored by the core as its stream ended.
    const conversations = await value(app, 'list_conversations');
    assert.deepEqual(conversations.map((c) => c.model).sort(), ['alpha.gguf', 'beta.gguf']);
    const answers = { 'alpha.gguf': 'Alpha says hi.', 'beta.gguf': 'Beta says hello.' };
    for (const conversation of conversations) {
      const messages = await value(app, 'get_messages', { conversationId: conversation.id });
      assert.deepEqual(messages.map((m) => [m.role, m.content]), [['user', 'Say hello'], ['assistant', answers[conversation.model]]]);
    }
    // And the chat page shows them.
    await open(app, '/chat');
    await clickText(app, 'Say hello');
    await waitForShownText(app, '[data-testid="conversation"]', (t) => t.includes('Say hello') && /(Alpha says hi|Beta says hello)\./.test(t));
  });

  it('streams a generated prompt, saves it and deletes its temporary conversation', async () => {
    const before = (await value(app, 'list_conversations')).map((c) => c.id).sort();
    await open(app, '/prompt-creator');
    await waitForShownText(app, 'main', (t) => t.includes('Using beta to generate prompts'), { timeout: 60000 });
    await clickText(app, 'Learning Tutor', { part: true });
    await clickText(app, 'Generate Optimized Prompt');
    // While it streams, the text shows as it comes, fence and all, and the button waits.
    await waitForShownText(app, '[data-testid="generated-prompt"]', (t) => t.startsWith('```markdown'), { timeout: 60000 });
    assert.equal(await buttonEnabled(app, 'Generating...'), false);
    const result = await waitForShownText(app, '[data-testid="generated-prompt"]', (t) => !t.includes('```') && t.includes('step by step'), { timeout: 60000 });
    assert.equal(result.trim(), 'You are a patient tutor.\nExplain step by step.');

    await typeByPlaceholder(app, 'Name this prompt...', 'Tutor');
    await clickText(app, 'Save');
    const saved = JSON.parse(await app.execute(`return localStorage.getItem('kestrune-saved-prompts')`));
    assert.deepEqual(saved, [{ name: 'Tutor', prompt: 'You are a patient tutor.\nExplain step by step.' }]);
    await findEnabled(app, 'Saved (1)');
    await app.screenshot('prompt-creator-result');

    assert.deepEqual((await value(app, 'list_conversations')).map((c) => c.id).sort(), before);
  });

  it('applies a profile to the chat', async () => {
    await open(app, '/profiles');
    await clickText(app, 'Add starter profiles');
    await clickText(app, '+ New Profile');
    await typeInto(app, await field(app, 'Profile Name'), 'Alpha tutor');
    await choose(app, 'Model (optional — applies to all if empty)', 'alpha');
    await typeInto(app, await field(app, 'System Prompt'), 'Teach slowly.');
    const temperature = await findXPath(app, `//input[@type='range' and @id=//label[starts-with(normalize-space(.), 'Temperature:')]/@for]`);
    await app.command('POST', `/element/${temperature}/value`, { text: '\uE014\uE014\uE014' });
    await findXPath(app, `//label[normalize-space(.)='Temperature: 1.0']`);
    await app.screenshot('profiles-editor');
    await clickText(app, 'Save');
    const stored = JSON.parse(await app.execute(`return localStorage.getItem('kestrune-model-profiles')`));
    assert.deepEqual(stored.map((p) => p.name), ['Coding Assistant', 'Creative Writer', 'Research Analyst', 'Alpha tutor']);
    assert.equal(stored[3].modelPattern, 'alpha.gguf');
    assert.equal(stored[3].temperature, 1);

    const applyButtons = await app.command('POST', '/elements', { using: 'xpath', value: "//button[normalize-space(.)='Apply to Chat']" });
    await app.command('POST', `/element/${applyButtons[3][ELEMENT_KEY]}/click`, {});
    await waitFor(async () => new URL(await app.url()).pathname === '/chat', { what: 'the chat page' });
    const settings = JSON.parse(await app.execute(`return localStorage.getItem('kestrune-model-settings')`));
    assert.equal(settings['beta.gguf'].temperature, 1);
    // The chat header holds the profile's prompt, says whom the profile was made for, and that the server's
    // context size applies rather than the profile's.
    await findXPath(app, `//*[@data-testid='profile-note' and normalize-space(.)='Profile made for alpha']`);
    const prompt = await findXPath(app, `//textarea[@placeholder='You are a helpful assistant...']`);
    assert.equal(await app.command('GET', `/element/${prompt}/property/value`), 'Teach slowly.');
    await findXPath(app, `//*[normalize-space(.)='Context Length: 32768']`);
    await findXPath(app, `//*[normalize-space(.)="The profile's 4096 does not apply."]`);
    await findXPath(app, `//*[starts-with(normalize-space(.), 'Temperature: 1.00')]`);
    await app.screenshot('chat-applied-profile');
  });

  it('pictures the three pages in both themes', async () => {
    await picture(app, '/multi-model', 'multi-model', async () => {
      await findEnabled(app, 'alpha', { part: true });
      await clickText(app, 'Show');
      await choose(app, 'Model A', 'alpha');
    });
    await picture(app, '/profiles', 'profiles', () => findEnabled(app, 'Apply to Chat'));
    await picture(app, '/prompt-creator', 'prompt-creator', () => findEnabled(app, 'Saved (1)'));
  });
});
