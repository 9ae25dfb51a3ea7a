// The user's MCP servers: the list of launch settings in mcp_servers.json and the table of the server
// processes that a start or install keeps running.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/core/events.h"
#include "mcp/types.h"
#include "platform/guarded.h"

namespace kestrune {

class McpProcess;  // mcp/process.h

// The kept server processes by server id, with what their start discovered, and the starts still in their
// handshake. Shared with each process's exit watcher, which takes the entry out when the process ends by
// itself, so the table never lists a dead server.
class McpProcessTable {
 public:
  // What the start of the process kept under `id` discovered; null when none is kept.
  std::shared_ptr<const McpDiscovery> discovery(const std::string& id) const;
  // Takes the process kept under `id` out of the table (null when none).
  std::shared_ptr<McpProcess> take(const std::string& id);
  // Takes `child` out if it is still the one kept under `id`.
  void forget(const std::string& id, const McpProcess* child);
  // Takes every kept process out (the application is ending).
  std::vector<std::shared_ptr<McpProcess>> take_all();

  // A start of server `id` has begun; the answer names it in the calls below.
  std::uint64_t begin_start(const std::string& id);
  // A start that keeps nothing has ended.
  void end_start(std::uint64_t start);
  // As take, and every start of `id` still in progress is marked stopped: it will keep nothing.
  std::shared_ptr<McpProcess> stop(const std::string& id);
  // Ends the start: keeps `child` and what it discovered under `id` unless a stop came meanwhile.
  // `replaced` is the process it replaced (null when none); `kept` is false when the start was stopped and
  // nothing changed.
  struct Finish {
    bool kept = false;
    std::shared_ptr<McpProcess> replaced;
  };
  Finish finish_start(const std::string& id, std::uint64_t start, std::shared_ptr<McpProcess> child,
                      McpDiscovery discovery);

 private:
  struct Kept {
    std::shared_ptr<McpProcess> child;
    std::shared_ptr<const McpDiscovery> discovery;
  };
  struct Entries {
    std::map<std::string, Kept> processes;
    std::map<std::uint64_t, std::pair<std::string, bool>> starts;  // server id, stopped
    std::uint64_t next_start = 1;
  };
  Guarded<Entries> entries_;
};

// The event channel as seen by background relays: emission stops once the state that lent it is gone.
class McpEventLink {
 public:
  explicit McpEventLink(EventSink* sink) : sink_(sink) {}
  // One "mcp-server-log" event carrying error-output lines of server `server_id` ("stderr" records), after
  // a "system" record telling of `dropped` older lines when there were any. False, and nothing sent, while
  // the page is behind (see LogFeed).
  bool emit_stderr(const std::string& server_id, const std::vector<std::string>& lines, std::size_t dropped);
  void detach();

 private:
  std::mutex mutex_;
  EventSink* sink_;
};

class McpState {
 public:
  // Creates the data folder and, when mcp_servers.json is missing, writes it holding an empty list;
  // failures of both are ignored. `events` (may be null) carries the error-output relays' lines.
  explicit McpState(const std::filesystem::path& data_dir, EventSink* events = nullptr);
  ~McpState();
  McpState(const McpState&) = delete;
  McpState& operator=(const McpState&) = delete;

  const std::filesystem::path& config_file() const { return config_file_; }

  // The stored list, read afresh. Throws McpError with the system's text when the file cannot be read,
  // or the JSON reader's message when it is not a valid list as a whole.
  std::vector<McpServerConfig> load_config() const;
  // Replaces the file (temporary file and rename, mode 0600). Throws McpError with the failure's text.
  void save_config(const std::vector<McpServerConfig>& servers) const;

  // Loads the list, lets `change` edit it and saves it, one change at a time, so that concurrent changes
  // never lose each other. Nothing is written when `change` throws.
  void change_config(const std::function<void(std::vector<McpServerConfig>&)>& change);

  // Appends a new entry (fresh id, enabled) and saves; answers the entry. Throws McpError.
  McpServerConfig add_server_internal(const std::string& name, const std::string& command,
                                      const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env);

  McpProcessTable& processes() { return *processes_; }
  const std::shared_ptr<McpProcessTable>& process_table() const { return processes_; }
  const std::shared_ptr<McpEventLink>& events() const { return events_; }

  // How long a server may take to answer one request (30 s; tests shorten it).
  std::chrono::milliseconds reply_allowance() const { return reply_allowance_.get(); }
  void set_reply_allowance(std::chrono::milliseconds allowance) { reply_allowance_.set(allowance); }

 private:
  std::filesystem::path config_file_;
  std::mutex change_mutex_;  // serialises read-modify-write of the file
  std::shared_ptr<McpProcessTable> processes_;
  std::shared_ptr<McpEventLink> events_;
  Guarded<std::chrono::milliseconds> reply_allowance_{std::chrono::seconds(30)};
};

}  // namespace kestrune
