#include "lib/core/lifecycle.h"

#include <climits>
#include <csignal>
#include <sys/types.h>

#include "mcp/process.h"
#include "mcp/state.h"
#include "server/state.h"

namespace kestrune {

bool kill_recorded_server(const ServerState& state) {
  // Copy the id under the record's lock and signal after it is released.
  const auto pid = state.server_pid()->get();
  // kill() with 0 or a negative id would signal a whole process group, this one included.
  if (!pid || *pid == 0 || *pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(*pid), SIGKILL) == 0;
}

std::size_t kill_kept_mcp_servers(McpState& state) {
  auto kept = state.processes().take_all();
  for (const auto& child : kept) {
    child->kill();
    child->close_stdin();
  }
  return kept.size();
}

}  // namespace kestrune
