// Ten thousand slow commands at once through the real dispatcher and command table: the worker pool stays
// bounded, every command is answered or refused exactly once, and an at-once command answers meanwhile.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/app.h"
#include "server/state.h"
#include "support/recording_sink.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An HTTP endpoint on 127.0.0.1 that takes any number of connections at once and answers each request
// only after `hold` (one thread polls them all, so a flood costs it no threads).
class HoldingServer {
 public:
  explicit HoldingServer(std::chrono::milliseconds hold) : hold_(hold) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 4096) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen on a local port");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HoldingServer() {
    stop_ = true;
    thread_.join();
    for (const auto& c : connections_) ::close(c.fd);
    ::close(listener_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  struct Connection {
    int fd;
    Clock::time_point since;
  };

  void serve() {
    static const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const auto& c : connections_) fds.push_back({c.fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 20);
      while (true) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        connections_.push_back({fd, Clock::now()});
        ++accepted_;
      }
      const auto now = Clock::now();
      std::erase_if(connections_, [&](const Connection& c) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(c.fd, buffer, sizeof buffer)) > 0) {
        }
        const bool gone = n == 0;  // the client gave up
        if (!gone && now - c.since < hold_) return false;
        if (!gone) (void)::write(c.fd, answer.data(), answer.size());
        ::close(c.fd);
        return true;
      });
    }
  }

  std::chrono::milliseconds hold_;
  int listener_ = -1;
  int port_ = 0;
  std::vector<Connection> connections_;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(CommandFlood, TenThousandSlowCommandsAllSettleAndTheThreadsStayBounded) {
  constexpr int kCommands = 10000;
  const WorkerPoolLimits limits;
  test::TempHome home;
  test::RecordingSink sink;
  HoldingServer endpoint(5s);  // longer than a probe waits: each health check ends with its time-out
  App app(sink);
  ServerConfig config = app.server().config();
  config.port = static_cast<std::uint16_t>(endpoint.port());
  ASSERT_EQ(app.server().set_config(config), std::nullopt);
  const int threads_before = thread_count();

  std::mutex mutex;
  std::map<std::string, int> replies;  // "ok" or the error text -> count
  std::atomic<int> settled{0};
  for (int i = 0; i < kCommands; ++i) {
    app.dispatcher().call("server_health", Json::object(), [&](Reply r) {
      {
        std::lock_guard lock(mutex);
        ++replies[r.ok ? std::string("ok") : r.text];
      }
      ++settled;
    });
  }

  // While the flood is worked off: at-once commands answer, and the threads stay within the bound.
  int most_threads = 0;
  int at_once_answers = 0;
  const auto deadline = Clock::now() + 120s;
  while (settled < kCommands && Clock::now() < deadline) {
    Reply r = app.dispatcher().call_sync("server_get_config", Json::object());
    EXPECT_TRUE(r.ok) << r.text;
    ++at_once_answers;
    most_threads = std::max(most_threads, thread_count());
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(settled.load(), kCommands) << "every command answered or refused";
  EXPECT_GT(at_once_answers, 10);
  EXPECT_LE(most_threads - threads_before, static_cast<int>(limits.threads)) << "workers beyond the bound";

  std::lock_guard lock(mutex);
  int total = 0;
  for (const auto& [text, count] : replies) {
    total += count;
    EXPECT_TRUE(text == "ok" || text == "Too many tasks running; try again") << text;
  }
  EXPECT_EQ(total, kCommands) << "none answered twice";
  // What was taken in ran: the workers' and the queue's worth at least; the rest was refused at once.
  EXPECT_GE(replies["ok"], static_cast<int>(limits.threads + limits.queued));
  EXPECT_GT(replies["Too many tasks running; try again"], 0);
  EXPECT_GE(endpoint.accepted(), static_cast<int>(limits.threads + limits.queued));

  // The pool is usable again: a health check reaches the endpoint and answers.
  Reply again = app.dispatcher().call_sync("server_health", Json::object());
  EXPECT_TRUE(again.ok) << again.text;
}

}  // namespace
}  // namespace kestrune
