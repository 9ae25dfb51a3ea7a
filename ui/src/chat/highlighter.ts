/**
 * Code highlighting off the page's main thread: one worker runs the requests one at a time; a request that
 * takes longer than HIGHLIGHT_TIME_MS ends the worker (its patterns cannot be interrupted otherwise), and its
 * code stays plain. Where no worker can be made, nothing is highlighted.
 */
import { createElement, type ReactNode } from "react";

/** The longest a worker may spend on one piece of code. */
export const HIGHLIGHT_TIME_MS = 2_000;

/** A node of the highlighted tree as the worker sends it. */
export interface HighlightNode {
  type: string;
  value?: string;
  tagName?: string;
  properties?: { className?: string[] };
  children?: HighlightNode[];
}

interface Job {
  id: number;
  language: string;
  code: string;
  done: (tree: HighlightNode | null) => void;
}

let worker: Worker | null = null;
let workerFailed = false;
let serial = 0;
let running: { job: Job; timer: ReturnType<typeof setTimeout> } | null = null;
const waiting: Job[] = [];

function endWorker() {
  worker?.terminate();
  worker = null;
}

/** Answers `job` and every waiting request with no highlighting. */
function answerAllPlain(job: Job | undefined) {
  job?.done(null);
  waiting.splice(0).forEach((other) => other.done(null));
}

function startWorker(): Worker | null {
  if (worker || workerFailed) return worker;
  if (typeof Worker === "undefined") {
    workerFailed = true;
    return null;
  }
  try {
    worker = new Worker(new URL("./highlightWorker.ts", import.meta.url), { type: "module" });
  } catch {
    workerFailed = true;
    return null;
  }
  worker.onmessage = (event: MessageEvent<{ id: number; tree: HighlightNode | null }>) => {
    if (!running || running.job.id !== event.data.id) return;
    finish(event.data.tree);
  };
  worker.onerror = () => {
    // A worker that cannot load highlights nothing; what waits is shown plain.
    workerFailed = true;
    endWorker();
    const job = running?.job;
    if (running) clearTimeout(running.timer);
    running = null;
    answerAllPlain(job);
  };
  return worker;
}

function finish(tree: HighlightNode | null) {
  if (!running) return;
  clearTimeout(running.timer);
  const { job } = running;
  running = null;
  job.done(tree);
  next();
}

function next() {
  if (running) return;
  const job = waiting.shift();
  if (!job) return;
  const target = startWorker();
  if (!target) {
    answerAllPlain(job);
    return;
  }
  const timer = setTimeout(() => {
    // Too slow: this code stays plain, and a fresh worker takes the next request.
    endWorker();
    finish(null);
  }, HIGHLIGHT_TIME_MS);
  running = { job, timer };
  target.postMessage({ id: job.id, language: job.language, code: job.code });
}

/**
 * Asks for `code` highlighted as `language`; `done` gets the tree, or null when it cannot be highlighted.
 * The returned function withdraws a request that has not been answered.
 */
export function requestHighlight(language: string, code: string, done: (tree: HighlightNode | null) => void): () => void {
  const job: Job = { id: ++serial, language, code, done };
  waiting.push(job);
  next();
  return () => {
    const at = waiting.indexOf(job);
    if (at !== -1) waiting.splice(at, 1);
    else if (running?.job === job) running.job = { ...job, done: () => {} };
  };
}

/** The highlighted tree as React nodes: spans with their classes, and text. */
export function highlightedNodes(nodes: HighlightNode[] | undefined): ReactNode[] {
  return (nodes ?? []).map((node, index) => {
    if (node.type === "text") return node.value ?? "";
    if (node.type !== "element") return null;
    return createElement("span", { key: index, className: node.properties?.className?.join(" ") }, ...highlightedNodes(node.children));
  });
}

/** For tests: forget the worker and every request. */
export function resetHighlighter() {
  endWorker();
  workerFailed = false;
  if (running) clearTimeout(running.timer);
  running = null;
  waiting.splice(0);
}
