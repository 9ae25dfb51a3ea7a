const nextFrame: (run: () => void) => number =
  typeof requestAnimationFrame === "function" ? (run) => requestAnimationFrame(run) : (run) => window.setTimeout(run, 16);
const cancelFrame: (handle: number) => void =
  typeof cancelAnimationFrame === "function" ? (handle) => cancelAnimationFrame(handle) : (handle) => window.clearTimeout(handle);

/**
 * Gathers streamed items (text pieces, log lines, events) and hands them on together at most once per
 * animation frame, and at most once per `minIntervalMs` (0: every frame).
 *   const batch = frameBatch<string>((pieces) => setShown((shown) => shown + pieces.join("")));
 *   batch.push(piece);   // any number of times per frame
 *   batch.flush();       // hands on what is waiting now, e.g. when the stream ends
 */
export function frameBatch<T>(apply: (items: T[]) => void, minIntervalMs = 0) {
  let waiting: T[] = [];
  let frame: number | null = null;
  let timer: number | null = null;
  let last = -Infinity;
  const stop = () => {
    if (frame !== null) cancelFrame(frame);
    if (timer !== null) window.clearTimeout(timer);
    frame = null;
    timer = null;
  };
  const flush = () => {
    stop();
    if (waiting.length === 0) return;
    const items = waiting;
    waiting = [];
    last = performance.now();
    apply(items);
  };
  return {
    push(item: T) {
      waiting.push(item);
      if (frame !== null || timer !== null) return;
      const wait = last + minIntervalMs - performance.now();
      if (wait > 0) {
        timer = window.setTimeout(() => {
          timer = null;
          frame = nextFrame(flush);
        }, wait);
      } else {
        frame = nextFrame(flush);
      }
    },
    flush,
    /** Drops what is waiting. */
    cancel() {
      stop();
      waiting = [];
    },
  };
}

/**
 * How often a streamed reply is drawn at most. Every drawing of a growing reply parses and lays out its
 * last part again, and the web view keeps much of what that costs: drawn at every frame, one long answer
 * left it 90 MiB larger; ten times a second, 25 MiB. Ten times a second still reads as a live stream.
 */
export const STREAM_DRAW_MS = 100;

/**
 * As frameBatch, for views that can be slow to draw what they are handed (long log lists): after each
 * hand-on it waits until the frame that shows it, and then `factor` times as long as that took before the
 * next hand-on, so the page keeps most of its time for the user however fast items come. Only the newest
 * `limit` items wait meanwhile; older ones would be pushed out of such a view anyway.
 */
export function pacedBatch<T>(apply: (items: T[]) => void, limit: number, factor = 3) {
  let waiting: T[] = [];
  let timer: number | null = null;
  let frame: number | null = null;
  let resting = false;
  const handOn = () => {
    timer = null;
    frame = null;
    if (waiting.length === 0) return;
    const items = waiting;
    waiting = [];
    const started = performance.now();
    apply(items);
    resting = true;
    // The frame after the one that draws the items: by then they are laid out and painted.
    frame = nextFrame(() => {
      frame = nextFrame(() => {
        frame = null;
        const took = performance.now() - started;
        timer = window.setTimeout(() => {
          resting = false;
          timer = null;
          schedule();
        }, took * factor);
      });
    });
  };
  const schedule = () => {
    if (resting || frame !== null || timer !== null || waiting.length === 0) return;
    frame = nextFrame(handOn);
  };
  const stop = () => {
    if (frame !== null) cancelFrame(frame);
    if (timer !== null) window.clearTimeout(timer);
    frame = null;
    timer = null;
    resting = false;
  };
  return {
    push(item: T) {
      waiting.push(item);
      if (waiting.length > limit * 2) waiting = waiting.slice(waiting.length - limit);
      schedule();
    },
    /** Hands on what is waiting now. */
    flush() {
      stop();
      handOn();
    },
    /** Drops what is waiting. */
    cancel() {
      stop();
      waiting = [];
    },
  };
}
