// An event sink that keeps every event, for tests.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/events.h"

namespace kestrune::test {

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view name, const OJson& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), payload);
  }
  std::vector<std::pair<std::string, OJson>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The payloads of the events called `name`, in order of arrival.
  std::vector<OJson> payloads(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<OJson> out;
    for (const auto& [n, p] : events_) {
      if (n == name) out.push_back(p);
    }
    return out;
  }
  // Every event as "<name> <payload as compact JSON>", in order of arrival.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [n, p] : events_) out.push_back(n + " " + dump_compact(p));
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, OJson>> events_;
};

// A page that can fall behind: while `behind` is set it reports a long backlog of events not taken in.
class SlowPage final : public EventSink {
 public:
  std::atomic<bool> behind{false};
  RecordingSink recorded;

  void emit(std::string_view name, const OJson& payload) override { recorded.emit(name, payload); }
  std::size_t backlog() const override { return behind ? 100 : 0; }
};

}  // namespace kestrune::test
