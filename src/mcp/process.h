// One MCP server process: started from its launch settings without a shell, leading a process group of
// its own (servers started through npx or uvx run the real server as a grandchild), and always reaped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/types.h"
#include "platform/process.h"

namespace kestrune {

class McpEventLink;

// A server process that could not be started: what() is "Failed to start {command}: {reason}".
class McpStartError : public McpError {
 public:
  McpStartError(const std::string& command, const std::string& reason)
      : McpError("Failed to start " + command + ": " + reason), reason_(reason) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// The newest lines of a server's error output, kept so that a start that fails can say what the server
// wrote before it went: at most kLines lines and kBytes bytes, the oldest dropped first.
class McpErrorTail {
 public:
  static constexpr std::size_t kLines = 10;
  static constexpr std::size_t kBytes = 2048;

  void push(std::string_view line);
  // The error output has ended.
  void close();
  // The kept lines joined by line feeds, once the output has ended or `wait` has passed.
  std::string text(std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::deque<std::string> lines_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
};

class McpProcess : public std::enable_shared_from_this<McpProcess> {
 public:
  enum class ErrorOutput {
    Relay,  // piped; spawn_stderr_logger hands it to the screens (kept processes)
    Keep,   // piped; keep_error_tail keeps its newest lines only (single-use processes)
  };

  // Starts `command` with `args`, the application's environment plus `env`, and piped standard input and
  // output. The server gets SIGKILL when the application ends (kept ones are forked on the lasting thread
  // for that, see platform/process.h). Throws McpStartError with the system's text (or, for a launch setting that cannot be passed
  // unchanged such as a NUL byte in an argument, the refusal).
  static std::shared_ptr<McpProcess> spawn(const McpServerConfig& config, ErrorOutput error_output);

  McpProcess(const McpProcess&) = delete;
  McpProcess& operator=(const McpProcess&) = delete;
  ~McpProcess();

  pid_t pid() const { return process_.pid(); }
  int stdin_fd() const { return process_.stdin_fd(); }
  int stdout_fd() const { return process_.stdout_fd(); }

  // SIGKILL to the whole process group (the server and whatever it started); a no-op once it is gone.
  void kill();
  void close_stdin() { process_.close_stdin(); }
  // Blocks until the server has ended and has been reaped.
  void wait();
  // kill, then wait: the end of every single-use process.
  void kill_and_reap();

  // The newest lines of the error output its relay has read (empty without a relay), waiting at most
  // `wait` for the output to end: after a kill, what the server wrote last.
  std::string error_tail(std::chrono::milliseconds wait) { return tail_->text(wait); }
  // Ends the process (kill_and_reap) after `failure` of the exchange with it, and answers what went wrong.
  // A server that had already exited by itself is said to have, with its exit status or signal, instead of
  // the exchange's own text ("Broken pipe", an empty reply), which only follows from it. Then, when the
  // server wrote any, "The server's last error output:" and those lines: a server that ends at its start
  // usually says why there.
  McpError explained(const McpError& failure);

  // Background readers for a kept process, each ending when its pipe closes:
  // error output, line by line, to the screens as "stderr" lines of `server_id`, its newest lines also
  // kept for error_tail;
  void spawn_stderr_logger(std::shared_ptr<McpEventLink> events, std::string server_id);
  // or, for a single-use process, the error output read and only its newest lines kept for error_tail;
  void keep_error_tail();
  // standard output read and dropped, so a chatty server never blocks on a full pipe;
  void drain_stdout();
  // and an exit watcher: when the server ends by itself, the rest of its group is killed and `on_exit` runs.
  void watch_exit(std::function<void()> on_exit);

 private:
  explicit McpProcess(Process process) : process_(std::move(process)) {}
  // How the server ended, when it has ended by itself: its output is closed and the process goes within a
  // moment. Otherwise nullopt at once, and the process is left as it is.
  std::optional<ExitStatus> ended_by_itself();
  Process process_;
  std::shared_ptr<McpErrorTail> tail_ = std::make_shared<McpErrorTail>();
};

}  // namespace kestrune
