#include "server/supervisor.h"

#include <csignal>
#include <system_error>
#include <thread>

#include "installer/installer.h"
#include "lib/core/events.h"
#include "lib/core/worker_pool.h"
#include "platform/fs.h"
#include "server/commands.h"
#include "server/log_lines.h"
#include "server/paths.h"
#include "server/probes.h"
#include "server/state.h"

namespace kestrune {

namespace fs = std::filesystem;

// ---- ServerRun ----

void ServerRun::add_line(const std::string& line) {
  std::lock_guard lock(mutex_);
  tail_.push_back(line);
  while (tail_.size() > kTailLines) tail_.pop_front();
}

std::vector<std::string> ServerRun::tail() const {
  std::lock_guard lock(mutex_);
  return {tail_.begin(), tail_.end()};
}

void ServerRun::mark_ended(ExitStatus status) {
  {
    std::lock_guard lock(mutex_);
    ended_ = status;
  }
  changed_.notify_all();
}

void ServerRun::reader_done() {
  {
    std::lock_guard lock(mutex_);
    --readers_left_;
  }
  changed_.notify_all();
}

bool ServerRun::wait_ended(std::chrono::milliseconds timeout, ExitStatus* status) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [this] { return ended_.has_value(); })) return false;
  if (status) *status = *ended_;
  return true;
}

bool ServerRun::wait_readers(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return readers_left_ <= 0; });
}

// ---- LogEventTarget ----

LogEventTarget::LogEventTarget()
    : feed_([this](const std::vector<std::string>& lines, std::size_t dropped) { return send(lines, dropped); }) {}

void LogEventTarget::attach(EventSink* sink) {
  std::lock_guard lock(mutex_);
  sink_ = sink;
}

bool LogEventTarget::send(const std::vector<std::string>& lines, std::size_t dropped) {
  std::lock_guard lock(mutex_);
  if (!sink_) return true;  // nobody listens: the lines are gone
  if (sink_->backlog() > kEventBacklogForLogs) return false;
  OJson batch = OJson::array();
  if (dropped > 0) batch.push_back(dropped_lines_note(dropped));
  for (const auto& line : lines) batch.push_back(line);
  try {
    sink_->emit("server-log", batch);
  } catch (...) {
    // a failed delivery is not the reader's concern
  }
  return true;
}

// ---- command line ----

std::vector<std::string> server_command_line(const ServerConfig& config, const fs::path& executable, const fs::path& model_path) {
  std::vector<std::string> argv = {
      executable.string(),
      "--port", std::to_string(config.port),
      "-ngl", std::to_string(config.n_gpu_layers),
      "--ctx-size", std::to_string(config.ctx_size),
      // Loopback only: the server has no authentication, so it must not be reachable from the network.
      "--host", "127.0.0.1",
      "--metrics",
      "--slots",
      "--flash-attn", config.flash_attention ? "on" : "off",
  };
  if (!config.cache_type_k.empty() && config.cache_type_k != "f16") {
    argv.insert(argv.end(), {"--cache-type-k", config.cache_type_k});
  }
  if (!config.cache_type_v.empty() && config.cache_type_v != "f16") {
    argv.insert(argv.end(), {"--cache-type-v", config.cache_type_v});
  }
  if (config.n_parallel) argv.insert(argv.end(), {"-np", std::to_string(*config.n_parallel)});
  argv.insert(argv.end(), {"--model", model_path.string()});
  return argv;
}

bool is_safe_model_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// ---- start and stop ----

namespace {

void start_reader(UniqueFd fd, std::shared_ptr<ServerRun> run, std::shared_ptr<LogEventTarget> events,
                  std::shared_ptr<LogBuffer> logs) {
  std::thread([fd = std::move(fd), run = std::move(run), events = std::move(events), logs = std::move(logs)]() mutable {
    LogLineSplitter splitter;
    LogFeed& feed = events->feed();
    auto deliver = [&](std::vector<std::string> lines) {
      for (auto& line : lines) {
        logs->append(line);
        run->add_line(line);
        feed.push(std::move(line));
      }
    };
    // Reads as fast as the server writes; what the page cannot take in time is dropped by the feed.
    pump_output(fd.get(), feed, [&](std::string_view piece) { deliver(splitter.feed(piece)); });
    deliver(splitter.finish());
    fd.reset();
    run->reader_done();
    feed.drain();
  }).detach();
}

using ModelRecord = std::shared_ptr<Guarded<std::optional<std::string>>>;
using PidRecord = std::shared_ptr<Guarded<std::optional<std::uint32_t>>>;

void start_watcher(std::shared_ptr<ServerRun> run, std::shared_ptr<ServerSupervisor> supervisor, ModelRecord model,
                   PidRecord pid) {
  std::thread([run = std::move(run), supervisor = std::move(supervisor), model = std::move(model), pid = std::move(pid)] {
    ExitStatus status = run->process().wait();
    {
      std::lock_guard lock(supervisor->records);
      if (supervisor->active == run) {
        supervisor->active.reset();
        model->set(std::nullopt);
        pid->set(std::nullopt);
      }
    }
    run->mark_ended(status);
  }).detach();
}

std::string early_exit_text(const ServerRun& run, const ExitStatus& status) {
  std::string text = "llama-server stopped right after it started (" + status.describe() + ")";
  auto lines = run.tail();
  if (lines.empty()) return text + " without writing any output.";
  text += ". Its last output lines:";
  for (const auto& line : lines) text += "\n" + line;
  return text;
}

// Ends the run's process: SIGTERM, a bounded wait, then SIGKILL and another bounded wait; finally lets the
// readers deliver the last lines.
void end_run(ServerRun& run, int first_signal) {
  if (first_signal != SIGKILL) {
    run.process().kill(first_signal);
    if (run.process().wait_for(kStopGrace)) {
      run.wait_readers(std::chrono::seconds(1));
      return;
    }
  }
  run.process().kill(SIGKILL);
  run.process().wait_for(kKillWait);
  run.wait_readers(std::chrono::seconds(1));
}

// Clears the records and ends the server they described, if any. The caller holds `operations`.
void stop_active(ServerState& state, ServerSupervisor& supervisor) {
  std::shared_ptr<ServerRun> run;
  {
    std::lock_guard lock(supervisor.records);
    run = std::move(supervisor.active);
    supervisor.active.reset();
    state.current_model()->set(std::nullopt);
    state.server_pid()->set(std::nullopt);
  }
  if (!run) return;
  end_run(*run, SIGTERM);
  // While it was ending the server still answered, so a loaded-model probe may have learnt its model
  // again; it is gone now, and no later start can have begun (the caller holds `operations`).
  std::lock_guard lock(supervisor.records);
  if (!supervisor.active) state.current_model()->set(std::nullopt);
}

}  // namespace

void start_server(ServerState& state, EventSink& events, const std::optional<std::string>& model_name) {
  const fs::path executable = local_server_path();
  std::error_code ec;
  if (!fs::exists(executable, ec)) throw CommandError("llama-server is not installed. Install it first.");

  const fs::path models = kestrune_dir() / "models";
  (void)create_private_dir(kestrune_dir());
  if (auto err = create_dirs(models)) throw CommandError("Failed to create models directory: " + *err);

  const ServerConfig config = state.config();
  const fs::path folder = executable.parent_path();

  if (!model_name) throw CommandError("A model must be selected to start the server. Choose a model first.");
  // The name must not lead out of the models folder (or name the folder itself).
  if (!is_safe_model_name(*model_name)) throw CommandError("Invalid model name: " + *model_name);
  const fs::path model_path = models / *model_name;
  if (!fs::exists(model_path, ec)) throw CommandError("Model file not found: " + *model_name);

  ProcessOptions options;
  options.argv = server_command_line(config, executable, model_path);
  options.cwd = folder;
  options.env["LD_LIBRARY_PATH"] = folder.string();
  options.stdin_mode = Stdio::Inherit;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  options.parent_death_signal = SIGKILL;
  options.kill_on_drop = true;

  auto supervisor = state.supervisor();
  supervisor->events->attach(&events);
  std::shared_ptr<ServerRun> run;
  {
    std::lock_guard operation(supervisor->operations);
    // A server this application started earlier still runs: end it first, so that the new one can take
    // the port and no server is left running that stop could no longer reach.
    stop_active(state, *supervisor);

    bool watched = false;
    {
      std::lock_guard lock(supervisor->records);
      state.current_model()->set(*model_name);
      Process process;
      try {
        // Forked on the lasting thread: the parent-death signal is tied to the thread that forks.
        process = spawn_from_lasting_thread(options);
      } catch (const ProcessError& e) {
        state.current_model()->set(std::nullopt);
        throw CommandError(std::string("Failed to start llama-server: ") + e.what());
      }
      run = std::make_shared<ServerRun>(supervisor->next_id++, std::move(process));
      supervisor->active = run;
      state.server_pid()->set(static_cast<std::uint32_t>(run->process().pid()));

      try {
        start_reader(run->process().take_stdout(), run, supervisor->events, state.logs());
        start_reader(run->process().take_stderr(), run, supervisor->events, state.logs());
        start_watcher(run, supervisor, state.current_model(), state.server_pid());
        watched = true;
      } catch (const std::system_error&) {
        // No thread for a reader or the watcher: a server nobody reads or watches is not kept.
        supervisor->active.reset();
        state.current_model()->set(std::nullopt);
        state.server_pid()->set(std::nullopt);
      }
    }
    if (!watched) {
      end_run(*run, SIGKILL);
      throw CommandError(std::string("Failed to start llama-server: ") + PoolExhausted().what());
    }
  }

  ExitStatus status;
  if (run->wait_ended(kStartWatch, &status)) {
    run->wait_readers(std::chrono::seconds(1));
    throw CommandError(early_exit_text(*run, status));
  }
}

void stop_server(ServerState& state) {
  auto supervisor = state.supervisor();
  std::lock_guard operation(supervisor->operations);
  stop_active(state, *supervisor);
}

void stop_own_server(ServerState& state) {
  auto supervisor = state.supervisor();
  std::lock_guard operation(supervisor->operations);
  bool recorded = false;
  {
    std::lock_guard lock(supervisor->records);
    recorded = supervisor->active != nullptr;
  }
  if (!recorded) {
    // Nothing of ours runs, yet something answers on the port: only its owner can end it, and saying
    // "stopped" while it keeps serving would be false.
    HealthStatus health = server_health(state);
    if (health.connected || health.loading) throw CommandError(outside_server_text(state.config().port));
  }
  stop_active(state, *supervisor);
}

std::string outside_server_text(std::uint16_t port) {
  return "The server on port " + std::to_string(port) +
         " was not started by Kestrune; stop it where it was started.";
}

void shut_down_server(ServerSupervisor& supervisor) {
  supervisor.events->detach();
  std::shared_ptr<ServerRun> run;
  {
    std::lock_guard lock(supervisor.records);
    run = std::move(supervisor.active);
    supervisor.active.reset();
  }
  if (run) end_run(*run, SIGKILL);
}

// ---- commands ----

std::vector<Command> server_process_commands() {
  return {
      {"server_start", Mode::Async,
       [](AppContext& ctx, const Args& args) {
         start_server(ctx.server_state(), ctx.sink(), args.optional_text("modelName"));
         return OJson(nullptr);
       }},
      {"server_stop", Mode::Async,
       [](AppContext& ctx, const Args&) {
         stop_own_server(ctx.server_state());
         return OJson(nullptr);
       }},
      {"server_restart", Mode::Async,
       [](AppContext& ctx, const Args& args) {
         auto model = args.optional_text("modelName");
         stop_server(ctx.server_state());
         start_server(ctx.server_state(), ctx.sink(), model);
         return OJson(nullptr);
       }},
      {"server_load_model", Mode::Async,
       [](AppContext& ctx, const Args& args) {
         auto model = args.text("name");
         stop_server(ctx.server_state());
         start_server(ctx.server_state(), ctx.sink(), model);
         return OJson(nullptr);
       }},
      {"server_unload_model", Mode::Async,
       [](AppContext& ctx, const Args&) {
         stop_own_server(ctx.server_state());
         return OJson(nullptr);
       }},
  };
}

}  // namespace kestrune
