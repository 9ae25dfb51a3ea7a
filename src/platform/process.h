// Child processes: every program the application starts (llama-server, MCP servers, short tools) goes
// through Process::spawn.
//
// - argv is executed directly, never through a shell. A program name without "/" is looked up in the
//   child's PATH (the overlaid one when the overlay sets PATH).
// - Every descriptor the application opens here is close-on-exec; the child keeps only 0, 1 and 2.
// - A failure before the program runs (no such program, no permission, a bad working folder) is reported
//   back through a close-on-exec pipe and thrown by spawn as ProcessError with the system error's text,
//   e.g. "No such file or directory (os error 2)"; the failed child is reaped before spawn returns.
// - In the child, the signal mask is cleared and every signal disposition is reset to the default
//   (SIGPIPE in particular, which the application itself ignores once it starts children).
// - Waiting is done on the child's own pid only: there is no SIGCHLD handler and no waitpid(-1).
//   A child is reaped exactly once, by whichever wait sees it end first; kill() after that is a no-op,
//   so a reused pid is never signalled.
// - Every child is reaped: when a Process is destroyed while its child still runs, the child is killed
//   (kill_on_drop) or handed to a background thread that waits for it.
//
// The parent-death signal: the kernel sends it when the THREAD that forked the child ends, not when the
// application ends. Children that must die with the application (llama-server) are therefore started
// with spawn_from_lasting_thread, which forks on one thread kept for the whole run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kestrune {

// A failure to start a child; what() is the system error's text.
class ProcessError : public std::runtime_error {
 public:
  ProcessError(int err, const std::string& what) : std::runtime_error(what), error_(err) {}
  int error_number() const { return error_; }

 private:
  int error_;
};

// An owned file descriptor, closed when the object goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

enum class Stdio { Inherit, Pipe, Null };

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0] names the program
  std::optional<std::filesystem::path> cwd;
  // Environment: the application's own (or none with clear_env), then each entry of `env` set, or
  // removed when its value is nullopt.
  bool clear_env = false;
  std::map<std::string, std::optional<std::string>> env;
  Stdio stdin_mode = Stdio::Inherit;
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;
  // The child leads a process group of its own (pgid = pid), so kill_group reaches its descendants.
  bool new_process_group = false;
  // Signal the kernel sends the child when the forking thread ends (0: none). If the parent is already
  // gone by the time the child asks for it, the child sends it to itself at once.
  int parent_death_signal = 0;
  // Runs in the child after the streams, group and working folder are set up, just before exec. Only
  // async-signal-safe calls are allowed in it (no allocation, no locks). Its outcome is not checked.
  std::function<void()> pre_exec;
  // Kill (SIGKILL) and reap the child when the Process is destroyed while the child still runs.
  // Otherwise a background thread reaps it whenever it ends.
  bool kill_on_drop = false;
};

struct ExitStatus {
  int code = -1;    // exit code when the child exited, else -1
  int signal = 0;   // the signal that ended it, else 0
  bool success() const { return signal == 0 && code == 0; }
  // "exit status: 1" / "signal: 9 (SIGKILL)"
  std::string describe() const;
};

class Process {
 public:
  // Starts the child; throws ProcessError when it cannot be started.
  static Process spawn(const ProcessOptions& options);

  Process() = default;
  ~Process();
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  explicit operator bool() const { return state_ != nullptr; }
  pid_t pid() const;

  // Sends `sig` to the child unless it has already been reaped. Returns false when nothing was sent.
  // Safe to call from any thread, also while another thread waits.
  bool kill(int sig) const;
  // Sends `sig` to the child's process group (only with new_process_group). The group can still hold
  // descendants after the child itself has ended.
  bool kill_group(int sig) const;

  // Blocks until the child ends and reaps it; later calls answer the same status. Any number of threads
  // may wait at once.
  ExitStatus wait() const;
  // The status when the child has ended (reaping it), else nullopt, without blocking.
  std::optional<ExitStatus> try_wait() const;
  // As wait, but gives up after `timeout` and answers nullopt while the child still runs.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout) const;

  // The parent's ends of the piped streams (-1 when not piped or taken).
  int stdin_fd() const;
  int stdout_fd() const;
  int stderr_fd() const;
  // Hands the pipe end over to the caller (for a reader thread that outlives this object).
  UniqueFd take_stdin();
  UniqueFd take_stdout();
  UniqueFd take_stderr();
  // Closes the child's standard input (the child then reads end of file).
  void close_stdin();

  struct State;  // internal

 private:
  std::shared_ptr<State> state_;
};

// Process::spawn run on one thread that lives as long as the application, so that a parent-death signal
// fires when the application ends, not when the calling worker thread does. Blocks until the spawn is
// done and answers (or throws) what spawn does.
Process spawn_from_lasting_thread(const ProcessOptions& options);

// Writes all of `data` (retrying on interruption and short writes). Returns false on a write error
// (errno tells which; a closed reader gives EPIPE, never SIGPIPE).
bool write_all(int fd, std::string_view data);
// One read of at most `max` bytes, retried on interruption. Empty at the end of the stream or on an error.
std::string read_some(int fd, std::size_t max = 4096);
// Everything until the end of the stream.
std::string read_to_end(int fd);

// Reads a stream line by line: bytes up to a line feed (the line feed removed, a carriage return before
// it kept). Used for line-oriented peers such as JSON-RPC over standard streams.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line, or nullopt at the end of the stream (a last line without a line feed is still given).
  std::optional<std::string> next();
  // As next, but gives up after `timeout` without a complete line; `timed_out` tells which ended it.
  std::optional<std::string> next_for(std::chrono::milliseconds timeout, bool& timed_out);

 private:
  int fd_;
  std::string pending_;
  bool eof_ = false;
};

}  // namespace kestrune
