// Finding, reading and pressing things by what the user sees.
import { waitFor } from './harness.mjs';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

function xpathLiteral(text) {
  if (!text.includes('"')) return `"${text}"`;
  if (!text.includes("'")) return `'${text}'`;
  return `concat(${text.split('"').map((part) => `"${part}"`).join(`, '"', `)})`;
}

// The first enabled element `tag` whose whole visible text is `text` (with `part`, that holds an element
// whose whole text is `text`, such as a card's title).
export async function findEnabled(app, text, { tag = 'button', part = false, timeout = 30000 } = {}) {
  const same = `normalize-space(.)=${xpathLiteral(text)}`;
  const xpath = part ? `//${tag}[.//*[${same}]]` : `//${tag}[${same}]`;
  return waitFor(
    async () => {
      const found = await app.command('POST', '/elements', { using: 'xpath', value: xpath });
      for (const entry of found) {
        const id = entry[ELEMENT_KEY];
        if (await app.command('GET', `/element/${id}/enabled`)) return id;
      }
      return undefined;
    },
    { timeout, what: `an enabled ${tag} "${text}"` },
  );
}

// Long lists draw only the rows near the view and settle their heights as rows are measured, so a row can
// move between being scrolled to and being clicked; like a person, aim again when the click hit something else.
export async function clickText(app, text, options) {
  for (let attempt = 1; ; attempt++) {
    const id = await findEnabled(app, text, options);
    try {
      await app.command('POST', `/element/${id}/click`, {});
      return;
    } catch (error) {
      if (attempt >= 5 || !/click intercepted|stale element/.test(error.message)) throw error;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  }
}

// How many elements match the CSS selector now.
export async function count(app, css) {
  return (await app.command('POST', '/elements', { using: 'css selector', value: css })).length;
}

// The text the page shows inside the element, also where a box clips it.
export async function shownText(app, css) {
  await app.find(css);
  return app.execute('return document.querySelector(arguments[0]).innerText.trim()', css);
}

// Waits until the element's shown text satisfies `accept` and returns the text.
export async function waitForShownText(app, css, accept, { timeout = 30000 } = {}) {
  let last = '';
  try {
    return await waitFor(
      async () => {
        last = await shownText(app, css);
        return accept(last) ? last : undefined;
      },
      { timeout, what: `text of ${css}` },
    );
  } catch (error) {
    error.message += ` (last text: ${JSON.stringify(last)})`;
    throw error;
  }
}
