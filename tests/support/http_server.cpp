/*
 * Serves HTTP on a background thread; binding happens on the caller's thread, so the port is known
 * before serving begins.
 */
#include "support/http_server.h"

#include <chrono>
#include <stdexcept>

namespace kestrune::test {

int LocalHttpServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a local port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Waits at most about a second, 500 rounds of 2 ms.
  for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return port_;
}

void LocalHttpServer::stop() {
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

}  // namespace kestrune::test
