#include "lib/core/worker_pool.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace kestrune {

WorkerPool::WorkerPool()
    : WorkerPool([](std::function<void()> body) { std::thread(std::move(body)).detach(); }) {}

WorkerPool::WorkerPool(ThreadStarter start_thread) : start_thread_(std::move(start_thread)) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_ready_.notify_all();
  state_changed_.wait(lock, [this] { return threads_ == 0; });
}

void WorkerPool::submit(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size()) {
    work_ready_.notify_one();
    return;
  }
  ++threads_;
  try {
    start_thread_([this] { worker_loop(); });
  } catch (const std::system_error&) {
    // Nothing can have taken the task yet: the lock is still held.
    --threads_;
    queue_.pop_back();
    state_changed_.notify_all();
    throw PoolExhausted();
  }
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(mutex_);
  state_changed_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = work_ready_.wait_for(lock, std::chrono::seconds(30), [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    --running_;
    state_changed_.notify_all();
  }
  --threads_;
  state_changed_.notify_all();
}

}  // namespace kestrune
