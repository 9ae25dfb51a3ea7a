#include "mcp/state.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/ids.h"

namespace kestrune {

namespace {

using Table = std::map<std::string, std::shared_ptr<McpProcess>>;

constexpr mode_t kConfigMode = 0600;  // the file holds tokens given as env

// The whole file, or McpError with the system's text.
std::string read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw McpError(os_error_text(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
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

bool McpProcessTable::running(const std::string& id) const {
  return processes_.with([&](const Table& table) { return table.count(id) != 0; });
}

std::shared_ptr<McpProcess> McpProcessTable::take(const std::string& id) {
  return processes_.with([&](Table& table) {
    std::shared_ptr<McpProcess> out;
    if (auto it = table.find(id); it != table.end()) {
      out = std::move(it->second);
      table.erase(it);
    }
    return out;
  });
}

std::shared_ptr<McpProcess> McpProcessTable::put(const std::string& id, std::shared_ptr<McpProcess> child) {
  return processes_.with([&](Table& table) {
    auto& slot = table[id];
    auto old = std::move(slot);
    slot = std::move(child);
    return old;
  });
}

void McpProcessTable::forget(const std::string& id, const McpProcess* child) {
  processes_.with([&](Table& table) {
    if (auto it = table.find(id); it != table.end() && it->second.get() == child) table.erase(it);
  });
}

void McpEventLink::emit(const McpServerLog& log) {
  std::lock_guard lock(mutex_);
  if (!sink_) return;
  try {
    sink_->emit(kMcpServerLogEvent, log.to_json());
  } catch (...) {
    // A lost log line changes nothing.
  }
}

void McpEventLink::detach() {
  std::lock_guard lock(mutex_);
  sink_ = nullptr;
}

McpState::McpState(const std::filesystem::path& data_dir, EventSink* events)
    : config_file_(data_dir / "mcp_servers.json"),
      processes_(std::make_shared<McpProcessTable>()),
      events_(std::make_shared<McpEventLink>(events)) {
  (void)create_dirs(data_dir);
  struct stat st {};
  if (::stat(config_file_.c_str(), &st) != 0) {
    (void)atomic_write(config_file_, render_mcp_config_file({}), kConfigMode);
  }
}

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
  std::lock_guard lock(change_mutex_);
  auto servers = load_config();
  change(servers);
  save_config(servers);
}

McpServerConfig McpState::add_server_internal(const std::string& name, const std::string& command,
                                              const std::vector<std::string>& args,
                                              const std::map<std::string, std::string>& env) {
  if (auto fault = launch_settings_fault(command, args, env)) throw McpError(*fault);
  McpServerConfig entry;
  entry.id = new_uuid_v4();
  entry.name = name;
  entry.command = command;
  entry.args = args;
  entry.env = env;
  entry.enabled = true;
  change_config([&](std::vector<McpServerConfig>& servers) { servers.push_back(entry); });
  return entry;
}

}  // namespace kestrune
