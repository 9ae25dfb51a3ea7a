/**
 * The drawing work the chat page may do per frame, measured. Model text is drawn in steps (a group of a
 * message, a few parsed blocks of a group, highlighted code), each with an estimate of its work in units
 * (about microseconds, see markdownBlocks). A frame takes steps while what it has really spent drawing, as
 * measured, and the next step's estimate stay within FRAME_MS; the first step of a frame is always taken, so
 * steps are kept small. What a step of each kind really costs per unit is learnt from the steps measured, so
 * the estimates follow what this page on this machine spends. Steps that do not fit wait for the next frames.
 *
 * Text drawn while the budget lasts is drawn at once (no placeholder), so a small message or a streamed
 * reply's new text is never held back.
 */

/** The milliseconds of drawing one frame may spend, measured (the rest of the frame paints and answers). */
export const FRAME_MS = 12;

let frameMs = FRAME_MS;

/**
 * For tests: the drawing time of a frame. jsdom lays out nothing, yet builds elements many times slower than a
 * browser, and slower still on a busy machine, so a test that checks what is drawn rather than how it is
 * paced gives frames unlimited time (Infinity).
 */
export function setFrameTime(ms: number) {
  frameMs = ms;
}

const performanceClock = () => performance.now();
let clock: () => number = performanceClock;

/**
 * For tests: the clock drawing is measured by (milliseconds), instead of the real one, so what a frame draws
 * does not depend on how busy the machine is. `null` brings the real clock back.
 */
export function setDrawClock(next: (() => number) | null) {
  clock = next ?? performanceClock;
}

/** Now, by the clock drawing is measured by. */
export const drawNow = () => clock();

/** The kinds of steps whose cost is learnt separately. */
export type StepKind = "group" | "markdown" | "code";

/** Milliseconds a unit of each kind costs, as learnt; units are first taken as the microseconds they name. */
const msPerUnit: Record<StepKind, number> = { group: 0.001, markdown: 0.001, code: 0.001 };

type Waiter = () => boolean;

let frameStart = -Infinity;
/** Milliseconds spent (measured) or promised (estimated, not measured yet) in the current frame. */
let spent = 0;
let taken = 0;
let frameAsked = false;
const waiting: Waiter[] = [];

const now = drawNow;

function nextFrame(callback: () => void) {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(callback);
  else setTimeout(callback, 16);
}

function askFrame() {
  if (frameAsked) return;
  frameAsked = true;
  nextFrame(() => {
    frameAsked = false;
    frameStart = now();
    spent = 0;
    taken = 0;
    // Waiters in the order they came; each takes what it can and says whether it still waits. The frame
    // stops handing out turns once it has really spent its time.
    const queue = waiting.splice(0);
    let index = 0;
    for (; index < queue.length; index++) {
      if (taken > 0 && (spent >= frameMs || now() - frameStart >= frameMs)) break;
      if (queue[index]()) waiting.push(queue[index]);
    }
    waiting.push(...queue.slice(index));
    if (waiting.length > 0) askFrame();
  });
}

/** The milliseconds `units` of `kind` are expected to take. */
export function estimateMs(units: number, kind: StepKind): number {
  return units * msPerUnit[kind];
}

/**
 * Takes a step of `units` of `kind` when it fits in this frame's time (or nothing was drawn in it yet, or
 * `always`: text that may not wait) and says whether it may be drawn now. Outside a frame's callback (a
 * click, a stream's event) the time counts from the step before within the same frame's span.
 */
export function takeTurn(units: number, kind: StepKind = "group", always = false): boolean {
  if (now() - frameStart > 1000 / 60) {
    // A new frame's span began without a callback of ours (drawing asked by the page itself).
    frameStart = now();
    spent = 0;
    taken = 0;
  }
  const expected = estimateMs(units, kind);
  if (!always && taken > 0 && (spent + expected > frameMs || now() - frameStart + expected > frameMs)) return false;
  spent += expected;
  taken++;
  askFrame();
  return true;
}

/**
 * What a step taken with takeTurn really cost, measured: the frame counts it instead of its estimate, and
 * the cost per unit of its kind is learnt (at once when dearer, slowly when cheaper, so an unlucky frame
 * does not make the next steps too large).
 */
export function stepMeasured(units: number, kind: StepKind, ms: number) {
  spent += ms - estimateMs(units, kind);
  if (units <= 0) return;
  const observed = ms / units;
  const current = msPerUnit[kind];
  msPerUnit[kind] = observed > current ? observed : current * 0.8 + observed * 0.2;
}

/**
 * Draws a step now and measures it: `draw` applies it to the page (synchronously, e.g. with flushSync) and
 * `layout` makes the browser lay it out (reading a size), so what the step costs is known.
 */
export function measureStep(units: number, kind: StepKind, draw: () => void, layout: () => void) {
  const started = now();
  draw();
  layout();
  stepMeasured(units, kind, now() - started);
}

/**
 * Calls `waiter` at the next frames until it answers false (it took its turns with takeTurn and has nothing
 * left to draw). Returns a function that stops the calls.
 */
export function waitTurns(waiter: () => boolean): () => void {
  let stopped = false;
  const entry = () => !stopped && waiter();
  waiting.push(entry);
  askFrame();
  return () => {
    stopped = true;
  };
}

/** Forgets what was spent and learnt (tests). */
export function resetDrawTurns() {
  frameStart = -Infinity;
  spent = 0;
  taken = 0;
  waiting.length = 0;
  frameMs = FRAME_MS;
  clock = performanceClock;
  msPerUnit.group = msPerUnit.markdown = msPerUnit.code = 0.001;
}
