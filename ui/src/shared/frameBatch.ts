/**
 * Gathers streamed text and hands it on at most once per animation frame.
 *   const batch = frameBatch((text) => setShown((shown) => shown + text));
 *   batch.push(piece);   // any number of times per frame
 *   batch.flush();       // hands on what is waiting now, e.g. when the stream ends
 */
export function frameBatch(apply: (text: string) => void) {
  let waiting = "";
  let frame: number | null = null;
  const flush = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
    if (waiting === "") return;
    const text = waiting;
    waiting = "";
    apply(text);
  };
  return {
    push(text: string) {
      waiting += text;
      if (frame === null) frame = requestAnimationFrame(flush);
    },
    flush,
    /** Drops what is waiting. */
    cancel() {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
      waiting = "";
    },
  };
}
