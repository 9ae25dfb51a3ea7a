import type { ManagedTimerId, TimeoutProvider } from "@tanstack/react-query";

/**
 * The repeating timers of the query cache (every `refetchInterval`) on one clock. Each interval keeps its
 * length but fires at the multiples of it on a clock shared by all of them, and all that are due fire in one
 * task: the dashboard's polls every 2, 3, 5 and 10 s then wake the web view together (at 6 s the three
 * shorter ones, at 10 s four) instead of each on a phase of its own, and answers that come together are
 * drawn in one frame. A new interval fires first at a multiple at least half its length away.
 */
interface Repeat {
  callback: () => void;
  period: number;
  next: number;
}

/** Intervals due this close together fire in the same task. */
const TOGETHER_MS = 5;

const repeats = new Map<number, Repeat>();
let lastId = 0;
let timer: ReturnType<typeof setTimeout> | undefined;
let timerDue = Infinity;
/** The moment of the last firing: no earlier than when its timer was due, even where the clock lags the timers. */
let firedAt = 0;

const now = () => Math.max(performance.now(), firedAt);

function firstSlot(period: number, at: number): number {
  return Math.ceil((at + period / 2) / period) * period;
}

function arm() {
  let due = Infinity;
  for (const repeat of repeats.values()) due = Math.min(due, repeat.next);
  if (due === timerDue) return;
  if (timer !== undefined) clearTimeout(timer);
  timer = undefined;
  timerDue = due;
  if (due === Infinity) return;
  timer = setTimeout(fire, Math.max(0, due - now()));
}

function fire() {
  timer = undefined;
  firedAt = Math.max(performance.now(), timerDue);
  timerDue = Infinity;
  const due = [...repeats.values()].filter((repeat) => repeat.next <= firedAt + TOGETHER_MS);
  for (const repeat of due) {
    while (repeat.next <= firedAt + TOGETHER_MS) repeat.next += repeat.period;
  }
  arm();
  for (const repeat of due) {
    try {
      repeat.callback();
    } catch (error) {
      console.error(error);
    }
  }
}

export const pollClock: TimeoutProvider<ManagedTimerId> = {
  setTimeout: (callback, delay) => setTimeout(callback, delay) as unknown as ManagedTimerId,
  clearTimeout: (id) => clearTimeout(id as unknown as ReturnType<typeof setTimeout>),
  setInterval: (callback, delay) => {
    const period = Math.max(1, delay);
    lastId += 1;
    repeats.set(lastId, { callback, period, next: firstSlot(period, now()) });
    arm();
    return lastId;
  },
  clearInterval: (id) => {
    if (id === undefined || !repeats.delete(Number(id))) return;
    arm();
  },
};
