/*
 * A local TCP server that misbehaves in a chosen way, to test how a client copes. One thread
 * accepts connections and gives each its own thread, which plays the mode's answer and then holds
 * the socket until the client hangs up or the peer is destroyed. The threads share a stop flag and
 * two counters, which wait_all_closed reads to tell whether the client let go of its connections.
 */
#include "support/unruly_peer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <stdexcept>

namespace kestrune::test {

namespace {

// The longest a poll or a blocked send waits before the stop flag is checked again.
constexpr int kPollMs = 50;

// Sends all of `bytes`; false once the client has gone or the peer stops.
bool send_all(int fd, const std::string& bytes, const std::atomic<bool>& stopping) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (stopping) return false;
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;  // a full buffer
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads what the client sends; false once it has hung up.
bool drain(int fd) {
  char buffer[4096];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  // Zero means an orderly close; having nothing to read yet, or an interrupted call, still counts
  // as connected.
  return n != 0 && !(n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

UnrulyPeer::UnrulyPeer(Mode mode) : mode_(mode) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot listen on a local port");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, kPollMs) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++open_;  // before accepted_, so that a waiter never sees it accepted but not open
      ++accepted_;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

UnrulyPeer::~UnrulyPeer() {
  // The acceptor is joined first because it alone adds connection threads; after that the list
  // cannot grow and nothing polls the listener when it is closed.
  stopping_ = true;
  acceptor_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& t : connections_) t.join();
  ::close(listener_);
}

bool UnrulyPeer::wait_all_closed(int connections, std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Both conditions matter: with 2 expected and one already come and gone, open_ is 0 but
  // accepted_ is 1, so the wait goes on.
  while (accepted_.load() < connections || open_.load() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  return true;
}

void UnrulyPeer::serve(int fd) {
  // A send into a full buffer comes back now and then, so that the peer can stop.
  timeval wait{0, kPollMs * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  bool alive = true;
  switch (mode_) {
    case Mode::Silent:
      break;
    case Mode::StallsMidBody:
      // Sends 100 of the 1048576 announced bytes, then leaves the client waiting for the rest.
      alive = send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + std::string(100, ' '), stopping_);
      break;
    case Mode::HugeAnnounced:
      // Announces 2^40 bytes, 1 TiB, and sends none of them.
      alive = send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n", stopping_);
      break;
    case Mode::Trickles:
      alive = send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n", stopping_);
      while (alive && !stopping_ && drain(fd)) {
        // At four bytes a second the announced body would take about 73 hours, yet the client is
        // never idle for long.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        alive = send_all(fd, "x", stopping_);
      }
      break;
    case Mode::Paced: {
      alive = send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPacedBytes) + "\r\n\r\n", stopping_);
      // Each round sends 1024 bytes after 100 ms, so the body arrives steadily at about 10 KiB a
      // second.
      for (std::size_t sent = 0; alive && sent < kPacedBytes; sent += 1024) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        alive = send_all(fd, std::string(1024, 'p'), stopping_);
      }
      break;
    }
    case Mode::Endless: {
      alive = send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n", stopping_);
      // Chunk sizes are written in hex, so "10000" matches the 65536 spaces; no zero-size chunk
      // follows, so the body never ends.
      const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
      while (alive && !stopping_) alive = send_all(fd, chunk, stopping_);
      break;
    }
  }
  // Hold the connection, reading whatever comes, until the client hangs up or the peer goes.
  while (alive && !stopping_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) > 0) alive = drain(fd);
  }
  ::close(fd);
  // Counted down only after the close, so that zero means every accepted socket is really closed.
  --open_;
}

}  // namespace kestrune::test
