#include "lib/shell/main_queue.h"

#include <glib.h>

namespace kestrune::shell {

void MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (!scheduled_) {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
  }
}

int MainQueue::drain(void* self) {
  auto* queue = static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue->mutex_);
    batch.swap(queue->tasks_);
    queue->scheduled_ = false;
  }
  // Tasks posted while this batch runs are scheduled anew and come after it.
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

}  // namespace kestrune::shell
