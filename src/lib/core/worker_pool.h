// The task runtime of the asynchronous commands: a pool of worker threads, bounded. While fewer than
// `Limits::threads` workers exist a task never waits for a free worker (long downloads and streams must not
// starve short probes): when every worker is busy a new one starts; idle workers linger briefly and then
// end. At the bound further tasks wait in the queue, and past `Limits::queued` waiting tasks they are
// refused.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace kestrune {

// The task was refused: the queue of tasks waiting for a worker is full, or no worker exists and none
// could be started (the system refused a new thread, e.g. under a process limit).
class PoolExhausted : public std::runtime_error {
 public:
  PoolExhausted() : std::runtime_error("Too many tasks running; try again") {}
};

struct WorkerPoolLimits {
  // At most this many workers. Every command that waits on the network or a child process holds one
  // (a probe for up to its time-out, a download, a chat stream or an MCP tool call for as long as it
  // lasts), so a few hundred leave room for many such long tasks beside the short ones; and it stays far
  // below what the system allows a process (thousands of threads, each with its stack): the libraries
  // below start threads of their own, and those must still find room when the workers are all busy.
  std::size_t threads = 256;
  // At most this many tasks wait for a busy worker; a further task is refused at once. The page polls a
  // handful of commands at a time, so this only bounds a flood, whose queued tasks all still finish.
  std::size_t queued = 1024;
};

class WorkerPool {
 public:
  // Starts `body` on a new detached thread; throws (std::system_error) when no thread can be created.
  using ThreadStarter = std::function<void(std::function<void()> body)>;

  using Limits = WorkerPoolLimits;

  WorkerPool();
  // Detached threads under other limits.
  explicit WorkerPool(Limits limits);
  // Tests replace how threads start and the limits.
  explicit WorkerPool(ThreadStarter start_thread, Limits limits = {});
  ~WorkerPool();  // waits for running tasks to finish
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task and, when no worker is free for it and the bound allows, starts one. A task that finds
  // no new worker but some running one waits for it. Throws PoolExhausted (and drops the task) when the
  // queue is full, or when no worker exists and none can be started.
  void submit(std::function<void()> task);
  // Blocks until no task is queued or running.
  void wait_idle();

 private:
  void worker_loop();

  ThreadStarter start_thread_;
  Limits limits_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable state_changed_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;   // workers alive, also those still starting
  std::size_t starting_ = 0;  // started, not yet looking at the queue: each will take a task
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace kestrune
