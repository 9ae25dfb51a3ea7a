/*
 * Keeps the server list on disk and the running servers in memory. Edits of the list go through
 * change_config, which loads, changes and rewrites the file under one mutex. A start calls
 * begin_start before its handshake and closes with finish_start or end_start; a stop in between
 * marks it, and finish_start then keeps nothing. Processes taken out by take, take_all, stop or
 * finish_start are handed to the caller, who has to end them. Error output travels through
 * McpEventLink until the state's destructor detaches it.
 */
#include "mcp/state.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/core/log_feed.h"
#include "platform/fs.h"
#include "platform/ids.h"

namespace kestrune {

namespace {

constexpr mode_t kConfigMode = 0600;  // the file holds tokens given as env

// The whole file, or McpError with the system's text.
std::string read_whole_file(const std::filesystem::path& path) {
  // Close-on-exec keeps the descriptor out of a server process that another thread may be starting
  // at this moment.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw McpError(os_error_text(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int err = errno;
      ::close(fd);
      throw McpError(os_error_text(err));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

// The answer shares ownership, so it stays readable after the lock is released, even if the server
// is taken out meanwhile.
std::shared_ptr<const McpDiscovery> McpProcessTable::discovery(const std::string& id) const {
  return entries_.with([&](const Entries& e) {
    auto it = e.processes.find(id);
    return it == e.processes.end() ? nullptr : it->second.discovery;
  });
}

std::shared_ptr<McpProcess> McpProcessTable::take(const std::string& id) {
  return entries_.with([&](Entries& e) {
    std::shared_ptr<McpProcess> out;
    if (auto it = e.processes.find(id); it != e.processes.end()) {
      out = std::move(it->second.child);
      e.processes.erase(it);
    }
    return out;
  });
}

void McpProcessTable::forget(const std::string& id, const McpProcess* child) {
  entries_.with([&](Entries& e) {
    // The pointer is compared because the id may have a new process by now: when A was replaced by
    // B, the late exit of A must not remove B. `child` is never dereferenced here.
    if (auto it = e.processes.find(id); it != e.processes.end() && it->second.child.get() == child) e.processes.erase(it);
  });
}

std::vector<std::shared_ptr<McpProcess>> McpProcessTable::take_all() {
  return entries_.with([&](Entries& e) {
    std::vector<std::shared_ptr<McpProcess>> out;
    for (auto& [id, kept] : e.processes) out.push_back(std::move(kept.child));
    e.processes.clear();
    return out;
  });
}

std::uint64_t McpProcessTable::begin_start(const std::string& id) {
  return entries_.with([&](Entries& e) {
    const auto start = e.next_start++;
    // Keyed by start number and not by server id, so two overlapping starts of one server, say 4
    // and 5, are tracked apart. The flag turns true when a stop arrives.
    e.starts.emplace(start, std::make_pair(id, false));
    return start;
  });
}

void McpProcessTable::end_start(std::uint64_t start) {
  // Erasing an unknown number does nothing, so a call after finish_start changes nothing.
  entries_.with([&](Entries& e) { e.starts.erase(start); });
}

std::shared_ptr<McpProcess> McpProcessTable::stop(const std::string& id) {
  return entries_.with([&](Entries& e) {
    // Marking and taking happen under one lock, which leaves no gap: a start has either finished,
    // and its process is taken below, or is still listed and will find its mark. Starts begun
    // later are not affected.
    for (auto& [start, entry] : e.starts) {
      if (entry.first == id) entry.second = true;
    }
    std::shared_ptr<McpProcess> out;
    if (auto it = e.processes.find(id); it != e.processes.end()) {
      out = std::move(it->second.child);
      e.processes.erase(it);
    }
    return out;
  });
}

McpProcessTable::Finish McpProcessTable::finish_start(const std::string& id, std::uint64_t start,
                                                      std::shared_ptr<McpProcess> child, McpDiscovery discovery) {
  return entries_.with([&](Entries& e) {
    Finish out;
    auto it = e.starts.find(start);
    const bool stopped = it != e.starts.end() && it->second.second;
    if (it != e.starts.end()) e.starts.erase(it);
    // `child` is not stored in this case, so the caller needs a reference of its own to end the
    // process.
    if (stopped) return out;
    out.kept = true;
    auto& slot = e.processes[id];
    // Moved out before the slot is overwritten, or the old process would be lost to the caller.
    // For a new id the slot was just created empty, and `replaced` is null.
    out.replaced = std::move(slot.child);
    slot = Kept{std::move(child), std::make_shared<const McpDiscovery>(std::move(discovery))};
    return out;
  });
}

bool McpEventLink::emit_stderr(const std::string& server_id, const std::vector<std::string>& lines,
                               std::size_t dropped) {
  // Held through the emit, so detach waits for a batch on its way and no call reaches the sink
  // after detach has returned.
  std::lock_guard lock(mutex_);
  // True means the batch is dealt with, false that it was not taken.
  if (!sink_) return true;  // nobody listens: the lines are gone
  if (sink_->backlog() > kEventBacklogForLogs) return false;
  OJson batch = OJson::array();
  if (dropped > 0) batch.push_back(McpServerLog{server_id, "system", dropped_lines_note(dropped)}.to_json());
  for (const auto& line : lines) batch.push_back(McpServerLog{server_id, "stderr", line}.to_json());
  try {
    sink_->emit(kMcpServerLogEvent, batch);
  } catch (...) {
    // A lost batch changes nothing.
  }
  return true;
}

void McpEventLink::detach() {
  std::lock_guard lock(mutex_);
  sink_ = nullptr;
}

McpState::McpState(const std::filesystem::path& data_dir, EventSink* events)
    : config_file_(data_dir / "mcp_servers.json"),
      processes_(std::make_shared<McpProcessTable>()),
      events_(std::make_shared<McpEventLink>(events)) {
  (void)create_private_dir(data_dir);
  struct stat st {};
  // An existing file is left untouched, even when its content does not parse; load_config reports
  // that.
  if (::stat(config_file_.c_str(), &st) != 0) {
    (void)atomic_write(config_file_, render_mcp_config_file({}), kConfigMode);
  }
}

// The relay threads share the link and can outlive this object, so the borrowed sink is cleared
// here.
McpState::~McpState() { events_->detach(); }

std::vector<McpServerConfig> McpState::load_config() const {
  std::string text = read_whole_file(config_file_);
  try {
    return parse_mcp_config_file(text);
  } catch (const JsonError& e) {
    throw McpError(e.what());
  }
}

void McpState::save_config(const std::vector<McpServerConfig>& servers) const {
  if (auto err = atomic_write(config_file_, render_mcp_config_file(servers), kConfigMode)) throw McpError(*err);
}

void McpState::change_config(const std::function<void(std::vector<McpServerConfig>&)>& change) {
  // The mutex is not recursive: `change` must not call change_config or add_server_internal
  // itself. A direct save_config does not take it.
  std::lock_guard lock(change_mutex_);
  auto servers = load_config();
  change(servers);
  save_config(servers);
}

McpServerConfig McpState::add_server_internal(const std::string& name, const std::string& command,
                                              const std::vector<std::string>& args,
                                              const std::map<std::string, std::string>& env) {
  // The same check that McpProcess::spawn makes, done here first so that settings it refuses never
  // reach the file.
  if (auto fault = launch_settings_fault(command, args, env)) throw McpError(*fault);
  McpServerConfig entry;
  entry.id = new_uuid_v4();
  entry.name = name;
  entry.command = command;
  entry.args = args;
  entry.env = env;
  entry.enabled = true;
  // A failed load or save throws from here, so an entry is answered only once it is stored.
  change_config([&](std::vector<McpServerConfig>& servers) { servers.push_back(entry); });
  return entry;
}

}  // namespace kestrune
