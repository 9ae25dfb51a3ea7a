// What the whole program knows about the local llama-server: the shared HTTP client, the launch settings,
// the served model, the running process and its recent output.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/guarded.h"
#include "platform/http.h"
#include "server/config.h"

namespace kestrune {

struct ServerSupervisor;

// The most recent output lines of the server, oldest first, at most `capacity`.
class LogBuffer {
 public:
  explicit LogBuffer(std::size_t capacity = 2000) : capacity_(capacity) {}
  void append(std::string line);
  std::vector<std::string> lines() const;
  void clear();

 private:
  std::size_t capacity_;
  Guarded<std::deque<std::string>> lines_;
};

class ServerState {
 public:
  ServerState();  // reads server-config.json (or takes the defaults); never fails
  ~ServerState();  // kills the llama-server child this state started, if it still runs
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  HttpClient& client() { return *client_; }

  ServerConfig config() const { return config_.get(); }
  // Saves the configuration and then takes it; on a write failure returns the error text and keeps
  // the configuration in memory as it was.
  std::optional<std::string> set_config(const ServerConfig& config);

  // "http://localhost:{port}" with the port configured now.
  std::string base_url() const;

  // Shared with the process's output readers and exit watcher, which outlive the command that started it.
  const std::shared_ptr<Guarded<std::optional<std::string>>>& current_model() const { return current_model_; }
  const std::shared_ptr<Guarded<std::optional<std::uint32_t>>>& server_pid() const { return server_pid_; }
  const std::shared_ptr<LogBuffer>& logs() const { return logs_; }
  // The llama-server child and its watchers (server/supervisor.h).
  const std::shared_ptr<ServerSupervisor>& supervisor() const { return supervisor_; }

 private:
  std::unique_ptr<HttpClient> client_;
  Guarded<ServerConfig> config_;
  std::shared_ptr<Guarded<std::optional<std::string>>> current_model_;
  std::shared_ptr<Guarded<std::optional<std::uint32_t>>> server_pid_;
  std::shared_ptr<LogBuffer> logs_;
  std::shared_ptr<ServerSupervisor> supervisor_;
};

}  // namespace kestrune
