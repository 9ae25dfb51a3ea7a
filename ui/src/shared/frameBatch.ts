const nextFrame: (run: () => void) => number =
  typeof requestAnimationFrame === "function" ? (run) => requestAnimationFrame(run) : (run) => window.setTimeout(run, 16);
const cancelFrame: (handle: number) => void =
  typeof cancelAnimationFrame === "function" ? (handle) => cancelAnimationFrame(handle) : (handle) => window.clearTimeout(handle);

/**
 * Gathers streamed items (text pieces, log lines, events) and hands them on together at most once per
 * animation frame.
 *   const batch = frameBatch<string>((pieces) => setShown((shown) => shown + pieces.join("")));
 *   batch.push(piece);   // any number of times per frame
 *   batch.flush();       // hands on what is waiting now, e.g. when the stream ends
 */
export function frameBatch<T>(apply: (items: T[]) => void) {
  let waiting: T[] = [];
  let frame: number | null = null;
  const flush = () => {
    if (frame !== null) cancelFrame(frame);
    frame = null;
    if (waiting.length === 0) return;
    const items = waiting;
    waiting = [];
    apply(items);
  };
  return {
    push(item: T) {
      waiting.push(item);
      if (frame === null) frame = nextFrame(flush);
    },
    flush,
    /** Drops what is waiting. */
    cancel() {
      if (frame !== null) cancelFrame(frame);
      frame = null;
      waiting = [];
    },
  };
}
