/*
 * Drains a child's output pipe against one fixed deadline, then uses whatever time is left to wait
 * for the child's exit. Running out of time in either stage leads to the same kill-and-reap
 * sequence, and output read before that is kept in the result.
 */
#include "platform/run.h"

#include <csignal>
#include <poll.h>

namespace kestrune {

RunResult run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ProcessOptions options;
  options.argv = argv;
  options.stdin_mode = Stdio::Null;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Null;
  options.new_process_group = true;
  options.kill_on_drop = true;
  Process child = Process::spawn(options);

  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const int fd = child.stdout_fd();
  for (;;) {
    // The rest is cut to whole milliseconds, so under 1 ms left already counts as timed out, and a
    // zero timeout reads nothing.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // the deadline check above ends the loop
    std::string piece = read_some(fd, 65536);
    if (piece.empty()) break;  // end of output
    result.output += piece;
  }
  if (result.timed_out) {
    // Descendants may hold the pipe open, so the whole group is signalled; wait then reaps the
    // child itself.
    child.kill_group(SIGKILL);
    child.kill(SIGKILL);
    result.status = child.wait();
    return result;
  }
  // The output is closed; the program may still be finishing (or have left a child holding nothing).
  auto status = child.wait_for(std::max(std::chrono::milliseconds(0),
                                        std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())));
  if (!status) {
    result.timed_out = true;
    child.kill_group(SIGKILL);
    child.kill(SIGKILL);
    status = child.wait();
  }
  result.status = *status;
  return result;
}

}  // namespace kestrune
