// A local HTTP server on 127.0.0.1 for tests: standing in for GitHub, the hub, the registry, npm counts or
// llama-server. Routes are added on `server()` before start(); start() binds a free port and serves on a
// background thread until the object goes.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace kestrune::test {

class LocalHttpServer {
 public:
  LocalHttpServer() = default;
  ~LocalHttpServer() { stop(); }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  httplib::Server& server() { return server_; }
  // Binds a free port and starts serving; returns the port.
  int start();
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace kestrune::test
