// Starting, stopping and watching the local llama-server child.
//
// Each start launches one process with two output readers (stdout and stderr, one thread each) and one
// exit watcher (a thread that waits for the process). The process records of ServerState
// (current_model, server_pid) and the supervisor's active run are written only under the supervisor's
// records mutex, so the watcher of an old process can never clear the records of a newer one.
// Only the child this application started is ever signalled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/dispatch.h"
#include "lib/core/log_feed.h"
#include "platform/process.h"
#include "server/config.h"

namespace kestrune {

class EventSink;
class ServerState;

// One launched llama-server process and what its readers and watcher report about it.
class ServerRun {
 public:
  static constexpr std::size_t kTailLines = 10;

  ServerRun(std::uint64_t id, Process process) : id_(id), process_(std::move(process)) {}

  std::uint64_t id() const { return id_; }
  Process& process() { return process_; }

  void add_line(const std::string& line);  // keeps the last kTailLines of this run
  std::vector<std::string> tail() const;
  void mark_ended(ExitStatus status);
  void reader_done();
  // True once the watcher has seen the process end (and cleared the records if they were its own).
  bool wait_ended(std::chrono::milliseconds timeout, ExitStatus* status = nullptr);
  // True once both readers have delivered their last lines.
  bool wait_readers(std::chrono::milliseconds timeout);

 private:
  std::uint64_t id_;
  Process process_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> tail_;
  std::optional<ExitStatus> ended_;
  int readers_left_ = 2;
};

// Where the readers send their lines as `server-log` events: one feed for every run of the server, so the
// page gets them in batches of a bounded rate (lib/core/log_feed.h); the payload is the list of lines, a
// note of dropped lines first when the page fell behind. Detached when the state goes, so a reader that
// is still draining a pipe never reaches a sink that no longer exists.
class LogEventTarget {
 public:
  LogEventTarget();
  void attach(EventSink* sink);
  void detach() { attach(nullptr); }
  LogFeed& feed() { return feed_; }

 private:
  bool send(const std::vector<std::string>& lines, std::size_t dropped);

  std::mutex mutex_;
  EventSink* sink_ = nullptr;
  LogFeed feed_;
};

// Held by ServerState (and shared with the watchers).
struct ServerSupervisor {
  // Held by a stop for its whole run and by a start from ending the previous server until the new one
  // is recorded, so two starts at once cannot both launch and leave one server running unrecorded.
  std::mutex operations;
  std::mutex records;                  // taken by start, stop and the watcher around their record writes
  std::shared_ptr<ServerRun> active;   // the run the records describe
  std::uint64_t next_id = 1;
  std::shared_ptr<LogEventTarget> events = std::make_shared<LogEventTarget>();
};

// How long stop lets the server end after SIGTERM before it sends SIGKILL, and then waits for the kill.
inline constexpr std::chrono::milliseconds kStopGrace{5000};
inline constexpr std::chrono::milliseconds kKillWait{5000};
// How long a start watches the new process before it answers.
inline constexpr std::chrono::milliseconds kStartWatch{2000};

// The launch command line: the executable, then the flags of `config`, then "--model" and the model path.
std::vector<std::string> server_command_line(const ServerConfig& config, const std::filesystem::path& executable,
                                             const std::filesystem::path& model_path);

// A model name names a file directly inside the models folder: not empty, no "/", not "." or "..",
// no NUL character.
bool is_safe_model_name(const std::string& name);

// The commands' work; each throws CommandError with the text to answer.
void start_server(ServerState& state, EventSink& events, const std::optional<std::string>& model_name);
void stop_server(ServerState& state);
// Stop as the user asks for it: with no server of this application recorded while one answers on the
// configured port, fails with outside_server_text and leaves that server and the records alone.
void stop_own_server(ServerState& state);
std::string outside_server_text(std::uint16_t port);

// At the end of the run: detaches the event target, kills the child and waits (bounded) until it and
// its readers are done.
void shut_down_server(ServerSupervisor& supervisor);

}  // namespace kestrune
