// Log lines of one source (a server's output) on their way to the page, bounded whatever the source prints.
//
// Lines wait in a queue of at most `Limits::lines` lines and `Limits::bytes` bytes and go out together, as
// one batch, at most once per `Limits::interval`, and only while the page keeps up with the events it was
// already sent (the sender says so by refusing a batch). When more wait than the queue holds, the oldest
// go, and the next batch is told how many went, so the page can say so in one line.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The longest log line kept or shown, in bytes; the rest of a longer line is dropped.
inline constexpr std::size_t kMaxLogLineBytes = 4096;

// The line that stands for `count` lines dropped because they came faster than they could be shown.
std::string dropped_lines_note(std::size_t count);

class LogFeed {
 public:
  using Clock = std::chrono::steady_clock;

  // Four batches a second at most: every event costs the page's view more than the lines in it, and a
  // view that draws ten events a second holds on to memory that it gives back at four.
  struct Limits {
    std::size_t lines = 1000;
    std::size_t bytes = 1024 * 1024;
    std::chrono::milliseconds interval{250};
  };

  // Hands one batch on: the lines in order, and how many older lines were dropped before them (0: none).
  // Answers false when the page is still behind; the batch then stays queued and is offered again later.
  using Send = std::function<bool(const std::vector<std::string>& lines, std::size_t dropped)>;

  explicit LogFeed(Send send) : LogFeed(std::move(send), Limits{}) {}
  LogFeed(Send send, Limits limits) : send_(std::move(send)), limits_(limits) {}
  LogFeed(const LogFeed&) = delete;
  LogFeed& operator=(const LogFeed&) = delete;

  // Any thread. Queues one line (cut to kMaxLogLineBytes), dropping the oldest when the queue is full.
  void push(std::string line);

  // Sends what waits if a batch is due (the interval since the last one has passed) and the page takes it.
  void send_due(Clock::time_point now = Clock::now());
  // Sends what waits now, whatever the interval (the source has ended). The page may still refuse it.
  void send_now();
  // At the end of the source: sends what waits, offering it again while the page is behind, for at most
  // `patience`; what the page has not taken by then is dropped.
  void drain(std::chrono::milliseconds patience = std::chrono::seconds(2));

  // How long a reader may wait for more output before a batch could be due; nullopt when nothing waits.
  std::optional<std::chrono::milliseconds> next_due(Clock::time_point now = Clock::now()) const;

  // What waits now (for tests).
  std::size_t queued_lines() const;
  std::size_t queued_bytes() const;

 private:
  void send_locked(Clock::time_point now);

  Send send_;
  const Limits limits_;
  mutable std::mutex mutex_;
  std::deque<std::string> queue_;
  std::size_t bytes_ = 0;
  std::size_t dropped_ = 0;
  Clock::time_point last_sent_{};
};

// Reads `fd` until its end, handing every piece read to `on_bytes`. While `feed` holds lines, a wait for
// more output lasts only until the next batch is due, which is then sent. The caller drains the feed
// afterwards. Reading never waits for the page, so the child never blocks on a full pipe.
void pump_output(int fd, LogFeed& feed, const std::function<void(std::string_view)>& on_bytes);

}  // namespace kestrune
