/**
 * The drawing work the chat page may do per frame. Parsing and laying out model text costs about what the
 * text builds (see the units of markdownBlocks), so one frame draws parts worth at most FRAME_UNITS; parts
 * past it wait for the next frames, one frame's worth at a time, so the page never stops answering for long
 * while a large message is drawn. A part larger than a frame's worth is drawn alone in a frame of its own.
 *
 * Text drawn while the budget lasts is drawn at once (no placeholder), so a small message or a streamed
 * reply's new text is never held back.
 */

/** About the microseconds of work one frame may spend drawing (see markdownBlocks' units). */
export const FRAME_UNITS = 120_000;

type Waiter = () => boolean;

let spent = 0;
let frameAsked = false;
const waiting: Waiter[] = [];

function nextFrame(callback: () => void) {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(callback);
  else setTimeout(callback, 16);
}

function askFrame() {
  if (frameAsked) return;
  frameAsked = true;
  nextFrame(() => {
    frameAsked = false;
    spent = 0;
    // Waiters in the order they came; each takes what it can and says whether it still waits.
    const queue = waiting.splice(0);
    let index = 0;
    for (; index < queue.length; index++) {
      if (spent >= FRAME_UNITS) break;
      if (queue[index]()) {
        waiting.push(queue[index]);
        if (spent >= FRAME_UNITS) {
          index++;
          break;
        }
      }
    }
    waiting.push(...queue.slice(index));
    if (waiting.length > 0 || spent > 0) askFrame();
  });
}

/**
 * Takes `units` of this frame's drawing budget when they fit (or nothing was spent in it yet) and says
 * whether the part may be drawn now.
 */
export function takeTurn(units: number): boolean {
  if (spent > 0 && spent + units > FRAME_UNITS) return false;
  spent += units;
  askFrame();
  return true;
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

/** Forgets what was spent (tests). */
export function resetDrawTurns() {
  spent = 0;
  waiting.length = 0;
}
