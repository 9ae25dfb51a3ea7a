// The event channel from the core to the front end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace kestrune {

// Broadcasts a named event with its payload to every listener. May be called from any thread; a failed
// delivery is ignored by the emitter.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const OJson& payload) = 0;
  // How many emitted events the page has not taken in yet; senders of log batches hold back while it
  // is more than kEventBacklogForLogs, so that a flood never piles up in front of the page.
  virtual std::size_t backlog() const { return 0; }
};

inline constexpr std::size_t kEventBacklogForLogs = 2;

// Drops every event; used where nothing listens.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const OJson&) override {}
};

}  // namespace kestrune
