// The task runtime of the asynchronous commands: an elastic pool of worker threads. A task never waits for
// a free worker (long downloads and streams must not starve short probes): when every worker is busy a new
// one starts; idle workers linger briefly and then end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace kestrune {

// No worker could be started for a task (the system refused a new thread, e.g. under a process limit).
class PoolExhausted : public std::runtime_error {
 public:
  PoolExhausted() : std::runtime_error("Too many tasks running; try again") {}
};

class WorkerPool {
 public:
  // Starts `body` on a new detached thread; throws std::system_error when no thread can be created.
  using ThreadStarter = std::function<void(std::function<void()> body)>;

  WorkerPool();
  explicit WorkerPool(ThreadStarter start_thread);  // tests replace how threads start
  ~WorkerPool();  // waits for running tasks to finish
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task. Throws PoolExhausted (and drops the task) when it would need a new worker and none
  // can be started.
  void submit(std::function<void()> task);
  // Blocks until no task is queued or running.
  void wait_idle();

 private:
  void worker_loop();

  ThreadStarter start_thread_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable state_changed_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace kestrune
