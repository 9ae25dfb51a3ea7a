// The one road from other threads to the main thread: a locked FIFO of tasks drained by the GTK main loop.
// Command replies and events travel it together, so the page sees them in the order they were produced.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace kestrune::shell {

class MainQueue {
 public:
  MainQueue() = default;
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Any thread. The task runs later on the main thread, after every task posted before it.
  void post(std::function<void()> task);

 private:
  static int drain(void* self);  // a GSourceFunc

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
};

}  // namespace kestrune::shell
