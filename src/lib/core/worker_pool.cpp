#include "lib/core/worker_pool.h"

#include <chrono>
#include <exception>
#include <thread>

namespace kestrune {

WorkerPool::WorkerPool() : WorkerPool(Limits{}) {}

WorkerPool::WorkerPool(Limits limits)
    : WorkerPool([](std::function<void()> body) { std::thread(std::move(body)).detach(); }, limits) {}

WorkerPool::WorkerPool(ThreadStarter start_thread, Limits limits)
    : start_thread_(std::move(start_thread)), limits_(limits) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_ready_.notify_all();
  state_changed_.wait(lock, [this] { return threads_ == 0; });
}

void WorkerPool::submit(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // Workers that take a queued task without a new thread: the idle ones and those still starting.
  const std::size_t coming = idle_ + starting_;
  if (coming >= queue_.size()) {
    work_ready_.notify_one();
    return;
  }
  if (threads_ < limits_.threads) {
    ++threads_;
    ++starting_;
    try {
      start_thread_([this] { worker_loop(); });
      return;
    } catch (const std::exception&) {
      // Nothing can have taken the task yet: the lock is still held.
      --threads_;
      --starting_;
      state_changed_.notify_all();
      if (threads_ == 0) {
        // No worker exists to run it later.
        queue_.pop_back();
        throw PoolExhausted();
      }
      // A running worker takes it when it is done with its task.
    }
  }
  if (queue_.size() - coming > limits_.queued) {
    queue_.pop_back();
    throw PoolExhausted();
  }
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(mutex_);
  state_changed_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::worker_loop() {
  std::unique_lock lock(mutex_);
  --starting_;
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
