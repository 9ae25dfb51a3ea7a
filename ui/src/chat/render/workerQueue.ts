/**
 * One worker answering one request at a time, in order: a request is `{ id, ...message }`, an answer
 * `{ id, tree }`. A request withdrawn before its turn is never sent. A request taking longer than `timeoutMs`
 * ends the worker (a fresh one takes the next) and is answered with null, `slow` set. Where no worker can be
 * made, or the worker fails to load, every request is answered with null and the console says why, once.
 * `deliver` runs each answer (at once, or gathered, e.g. once a frame).
 */
export interface WorkerQueue<Message, Answer> {
  /** Asks `message`; `done` gets the answer, or null (`slow`: it took too long). The returned function withdraws the request. */
  request(message: Message, done: (answer: Answer | null, slow: boolean) => void): () => void;
  /** Whether a worker can answer here, making it if need be (as far as is known: one that fails to load answers null from then on). */
  available(): boolean;
  /** Starts the worker ahead of the first request. */
  start(): void;
  /** Forgets the worker and every request (tests). */
  reset(): void;
}

interface Job<Message, Answer> {
  id: number;
  message: Message;
  done: (answer: Answer | null, slow: boolean) => void;
}

interface Options {
  /** What the worker does, for the console line that says it cannot ("the Markdown parser"). */
  name: string;
  /** What happens instead when there is no worker ("Markdown is parsed in the page"). */
  instead: string;
  timeoutMs?: number;
  deliver?: (call: () => void) => void;
}

export function workerQueue<Message extends object, Answer>(
  make: () => Worker,
  { name, instead, timeoutMs, deliver = (call) => call() }: Options,
): WorkerQueue<Message, Answer> {
  let worker: Worker | null = null;
  let failed = false;
  let serial = 0;
  let running: { job: Job<Message, Answer>; timer?: ReturnType<typeof setTimeout> } | null = null;
  const waiting: Job<Message, Answer>[] = [];

  const end = () => {
    worker?.terminate();
    worker = null;
  };
  /** Never silent: a page without its worker says so, with the cause. */
  const fail = (cause: string) => {
    if (!failed) console.error(`${name}: no worker (${cause}); ${instead}.`);
    failed = true;
  };
  /** Answers `job` and every waiting request with null. */
  const answerAll = (job: Job<Message, Answer> | undefined) => {
    [...(job ? [job] : []), ...waiting.splice(0)].forEach((each) => deliver(() => each.done(null, false)));
  };
  const start = (): Worker | null => {
    if (worker || failed) return worker;
    if (typeof Worker === "undefined") {
      fail("this page cannot start workers");
      return null;
    }
    try {
      worker = make();
    } catch (error) {
      fail(String(error));
      return null;
    }
    worker.onmessage = (event: MessageEvent<{ id: number; tree: Answer | null }>) => {
      if (running?.job.id === event.data.id) finish(event.data.tree, false);
    };
    worker.onerror = (event: ErrorEvent | Event) => {
      // A worker that dies loading (or later) is not made again: its script would die the same way.
      fail("message" in event && event.message ? event.message : "it failed to load");
      end();
      const job = running?.job;
      clearTimeout(running?.timer);
      running = null;
      answerAll(job);
    };
    return worker;
  };
  const finish = (answer: Answer | null, slow: boolean) => {
    if (!running) return;
    clearTimeout(running.timer);
    const { job } = running;
    running = null;
    deliver(() => job.done(answer, slow));
    next();
  };
  const next = () => {
    if (running) return;
    const job = waiting.shift();
    if (!job) return;
    const target = start();
    if (!target) {
      answerAll(job);
      return;
    }
    const timer =
      timeoutMs === undefined
        ? undefined
        : setTimeout(() => {
            // Too slow: answered with null, and a fresh worker takes the next request.
            end();
            finish(null, true);
          }, timeoutMs);
    running = { job, timer };
    target.postMessage({ id: job.id, ...job.message });
  };

  return {
    request(message, done) {
      const job: Job<Message, Answer> = { id: ++serial, message, done };
      waiting.push(job);
      next();
      return () => {
        const at = waiting.indexOf(job);
        if (at !== -1) waiting.splice(at, 1);
        else if (running?.job === job) running.job = { ...job, done: () => {} };
      };
    },
    available() {
      start();
      return !failed;
    },
    start: () => void start(),
    reset() {
      end();
      failed = false;
      clearTimeout(running?.timer);
      running = null;
      waiting.splice(0);
    },
  };
}
