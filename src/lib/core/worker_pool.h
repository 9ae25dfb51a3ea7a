// The task runtime of the asynchronous commands: an elastic pool of worker threads. A task never waits for
// a free worker (long downloads and streams must not starve short probes): when every worker is busy a new
// one starts; idle workers linger briefly and then end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kestrune {

class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool();  // waits for running tasks to finish
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);
  // Blocks until no task is queued or running.
  void wait_idle();

 private:
  void worker_loop();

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
