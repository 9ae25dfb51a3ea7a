#include "lib/core/log_feed.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/utf8.h"
#include <poll.h>
#include <unistd.h>

namespace kestrune {

std::string dropped_lines_note(std::size_t count) {
  return "[" + std::to_string(count) + (count == 1 ? " line" : " lines") +
         " dropped: the output came faster than it could be shown]";
}

void LogFeed::push(std::string line) {
  if (line.size() > kMaxLogLineBytes) line.resize(utf8_prefix(line, kMaxLogLineBytes).size());
  std::lock_guard lock(mutex_);
  bytes_ += line.size();
  queue_.push_back(std::move(line));
  while (queue_.size() > limits_.lines || (bytes_ > limits_.bytes && queue_.size() > 1)) {
    bytes_ -= queue_.front().size();
    queue_.pop_front();
    ++dropped_;
  }
}

void LogFeed::send_due(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (now - last_sent_ < limits_.interval) return;
  send_locked(now);
}

void LogFeed::send_now() {
  std::lock_guard lock(mutex_);
  send_locked(Clock::now());
}

void LogFeed::send_locked(Clock::time_point now) {
  if (queue_.empty() && dropped_ == 0) return;
  // Offered under the lock, so two readers of one source never hand their batches on out of order.
  std::vector<std::string> lines(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  bool taken = false;
  try {
    taken = send_(lines, dropped_);
  } catch (...) {
    taken = true;  // a failed delivery is not the reader's concern; the lines are gone
  }
  last_sent_ = now;
  if (taken) {
    queue_.clear();
    bytes_ = 0;
    dropped_ = 0;
  } else {
    for (std::size_t i = 0; i < lines.size(); ++i) queue_[i] = std::move(lines[i]);
  }
}

std::optional<std::chrono::milliseconds> LogFeed::next_due(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  if (queue_.empty() && dropped_ == 0) return std::nullopt;
  auto left = limits_.interval - std::chrono::duration_cast<std::chrono::milliseconds>(now - last_sent_);
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

std::size_t LogFeed::queued_lines() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::size_t LogFeed::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void pump_output(int fd, LogFeed& feed, const std::function<void(std::string_view)>& on_bytes) {
  char buffer[16384];
  for (;;) {
    auto due = feed.next_due();
    if (due && due->count() == 0) {
      feed.send_due();
      due = feed.next_due();
    }
    pollfd entry{fd, POLLIN, 0};
    // Nothing waiting: sleep until output comes. Otherwise wake when the next batch is due, at least 1 ms
    // on, so a page that refuses batches is asked again without spinning.
    const int timeout = due ? static_cast<int>(std::max<long long>(due->count(), 1)) : -1;
    int ready = ::poll(&entry, 1, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;  // a batch is due
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // the end of the output, or a read error
    on_bytes(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

void LogFeed::drain(std::chrono::milliseconds patience) {
  const auto give_up = Clock::now() + patience;
  for (;;) {
    send_now();
    auto due = next_due();
    if (!due || Clock::now() >= give_up) return;
    std::this_thread::sleep_for(limits_.interval);
  }
}

}  // namespace kestrune
