// A peer on 127.0.0.1 that misbehaves the same way on every request, whatever its path: it never answers,
// goes quiet after the head and a few bytes, sends a body that never ends, announces a huge body, or
// trickles a body a byte at a time. It stands in for any outside service (GitHub, the hub, the registry,
// npm, llama-server) that has gone wrong. Paced is its one good way: a slow but steady whole answer.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::test {

class UnrulyPeer {
 public:
  enum class Mode {
    Silent,          // reads the request, sends nothing
    StallsMidBody,   // a 200 head announcing 1 MiB, 100 bytes of it, then nothing
    Endless,         // a 200 head and a chunked body that never ends
    HugeAnnounced,   // a 200 head announcing 1 TiB, then nothing
    Trickles,        // a 200 head announcing 1 MiB, then one byte of it every 250 ms
    Paced,           // a 200 head announcing kPacedBytes, sent whole in 1 KiB pieces every 100 ms
  };
  static constexpr std::size_t kPacedBytes = 20 << 10;

  explicit UnrulyPeer(Mode mode);
  ~UnrulyPeer();
  UnrulyPeer(const UnrulyPeer&) = delete;
  UnrulyPeer& operator=(const UnrulyPeer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections accepted so far, and those the client has not hung up yet.
  int accepted() const { return accepted_.load(); }
  int open() const { return open_.load(); }
  // Waits until at least `connections` were accepted and the client has hung up every one; false after
  // `limit`.
  bool wait_all_closed(int connections, std::chrono::milliseconds limit) const;

 private:
  void serve(int fd);

  Mode mode_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace kestrune::test
