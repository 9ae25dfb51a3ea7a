#include "lib/core/lifecycle.h"

#include <climits>
#include <csignal>
#include <sys/types.h>

#include "server/state.h"

namespace kestrune {

bool kill_recorded_server(const ServerState& state) {
  // Copy the id under the record's lock and signal after it is released.
  const auto pid = state.server_pid()->get();
  // kill() with 0 or a negative id would signal a whole process group, this one included.
  if (!pid || *pid == 0 || *pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(*pid), SIGKILL) == 0;
}

}  // namespace kestrune
