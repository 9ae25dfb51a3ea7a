// A stand-in for the MCP registry's server list and npm's weekly download counts on 127.0.0.1, driven by a
// script and logging every request. Used in-process by the core tests and by the fake program
// tests/fakes/mcp-registry.cpp, which the end-to-end tests start.
//
// Script (a JSON object, every key optional):
//   "pages": {cursor: answer, ...}   GET /v0/servers answers the entry of its `cursor` query value ("" when
//                                    the request has none); a cursor without an entry gets 404 "Not Found"
//   "npm":   {name: answer, ...}     GET /downloads/point/last-week/<name>; a name without an entry gets 404
//                                    with npm's own {"error":"package <name> not found"}
//   "npm_delay_ms": n                each npm answer waits this long (so concurrent requests overlap)
// An answer is a JSON value sent compact with status 200, or {"raw": "text", "status": n} sent as is.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.h"

namespace kestrune::test {

class FakeMcpRegistry {
 public:
  explicit FakeMcpRegistry(Json script, std::string log_path = "")
      : script_(std::move(script)), log_path_(std::move(log_path)) {
    // More workers than the client ever sends at once, so the server never limits the overlap it measures.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // One request per connection, so stopping never waits for an idle kept-alive connection.
    server_.set_keep_alive_max_count(1);
    server_.Get("/v0/servers", [this](const httplib::Request& req, httplib::Response& res) {
      log(req.target);
      answer(lookup("pages", req.has_param("cursor") ? req.get_param_value("cursor") : ""), res);
    });
    server_.Get(R"(/downloads/point/last-week/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      log(req.target);
      int now = ++in_flight_;
      {
        std::lock_guard lock(mutex_);
        max_in_flight_ = std::max(max_in_flight_, now);
      }
      if (script_.contains("npm_delay_ms")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(script_["npm_delay_ms"].get<int>()));
      }
      const std::string name = req.matches[1];  // the path arrives decoded
      const Json* entry = lookup("npm", name);
      Json missing = {{"raw", dump_compact(Json{{"error", "package " + name + " not found"}})}, {"status", 404}};
      answer(entry ? entry : &missing, res);
      --in_flight_;
    });
  }
  ~FakeMcpRegistry() { stop(); }
  FakeMcpRegistry(const FakeMcpRegistry&) = delete;
  FakeMcpRegistry& operator=(const FakeMcpRegistry&) = delete;

  // Binds `port` (0: a free one) and serves on a background thread; returns the port.
  int start(int port = 0) {
    port_ = port == 0 ? server_.bind_to_any_port("127.0.0.1") : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) throw std::runtime_error("cannot bind a local port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return port_;
  }
  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Every request target ("/v0/servers?limit=100"), in arrival order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The targets that start with `prefix`.
  std::vector<std::string> requests(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& r : requests()) {
      if (r.rfind(prefix, 0) == 0) out.push_back(r);
    }
    return out;
  }
  // The most npm requests that were being answered at the same moment.
  int max_npm_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }

 private:
  const Json* lookup(const char* table, const std::string& key) const {
    auto t = script_.find(table);
    if (t == script_.end()) return nullptr;
    auto it = t->find(key);
    return it == t->end() ? nullptr : &*it;
  }
  static void answer(const Json* entry, httplib::Response& res) {
    if (!entry) {
      res.status = 404;
      res.set_content("Not Found", "text/plain");
    } else if (entry->is_object() && entry->contains("raw")) {
      res.status = entry->value("status", 200);
      res.set_content((*entry)["raw"].get<std::string>(), "application/json");
    } else {
      res.set_content(dump_compact(*entry), "application/json");
    }
  }
  void log(const std::string& target) {
    std::lock_guard lock(mutex_);
    requests_.push_back(target);
    if (!log_path_.empty()) std::ofstream(log_path_, std::ios::app) << target << "\n";
  }

  Json script_;
  std::string log_path_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::atomic<int> in_flight_{0};
  int max_in_flight_ = 0;
};

}  // namespace kestrune::test
