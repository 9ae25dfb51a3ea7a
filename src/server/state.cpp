/*
 * Holds the state that commands share with the server child's detached threads, keeps a bounded
 * log of its output, and saves settings before using them.
 */
#include "server/state.h"

#include "server/supervisor.h"

namespace kestrune {

void LogBuffer::append(std::string line) {
  lines_.with([&](std::deque<std::string>& lines) {
    lines.push_back(std::move(line));
    while (lines.size() > capacity_) lines.pop_front();
  });
}

std::vector<std::string> LogBuffer::lines() const {
  return lines_.with([](const std::deque<std::string>& lines) { return std::vector<std::string>(lines.begin(), lines.end()); });
}

void LogBuffer::clear() {
  lines_.with([](std::deque<std::string>& lines) { lines.clear(); });
}

ServerState::ServerState()
    : client_(std::make_unique<HttpClient>()),
      config_(ServerConfig::load()),
      current_model_(std::make_shared<Guarded<std::optional<std::string>>>()),
      server_pid_(std::make_shared<Guarded<std::optional<std::uint32_t>>>()),
      logs_(std::make_shared<LogBuffer>()),
      supervisor_(std::make_shared<ServerSupervisor>()) {}

// Runs before the members are destroyed, so the log and records outlast the bounded wait for the
// killed child.
ServerState::~ServerState() { shut_down_server(*supervisor_); }

std::optional<std::string> ServerState::set_config(const ServerConfig& config) {
  if (auto err = config.save()) return err;
  config_.set(config);
  return std::nullopt;
}

// A running child keeps its launch port, so a changed port matches it only after a restart.
std::string ServerState::base_url() const { return "http://localhost:" + std::to_string(config_.get().port); }

}  // namespace kestrune
