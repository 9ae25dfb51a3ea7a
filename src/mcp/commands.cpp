#include "mcp/commands.h"

#include <algorithm>
#include <system_error>

#include "lib/core/worker_pool.h"
#include "mcp/client.h"
#include "mcp/process.h"
#include "mcp/state.h"

namespace kestrune {

namespace {

McpServerConfig find_server(const std::vector<McpServerConfig>& servers, const std::string& id) {
  auto it = std::find_if(servers.begin(), servers.end(), [&](const McpServerConfig& s) { return s.id == id; });
  if (it == servers.end()) throw McpError("Server not found");
  return *it;
}

// The launch settings as the add, update and install commands receive them.
struct LaunchArgs {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

LaunchArgs read_launch(const Args& args) {
  LaunchArgs out;
  out.name = args.text("name");
  out.command = args.text("command");
  out.args = args.text_list("args");
  out.env = args.text_map("env");
  return out;
}

// Ends a kept process taken out of the table: the whole group is killed and its input closed. Its exit
// watcher reaps it.
void end_kept(const std::shared_ptr<McpProcess>& child) {
  if (!child) return;
  child->kill();
  child->close_stdin();
}

// Whether the server is still configured; a list that cannot be read now does not count against it.
bool still_listed(const McpState& state, const std::string& id) {
  try {
    auto servers = state.load_config();
    return std::any_of(servers.begin(), servers.end(), [&](const McpServerConfig& s) { return s.id == id; });
  } catch (const McpError&) {
    return true;
  }
}

// One start of a server, from before its process is spawned until the process is kept or given up. A stop
// of the same server meanwhile makes the start keep nothing.
class StartInProgress {
 public:
  StartInProgress(McpProcessTable& table, std::string id) : table_(table), id_(std::move(id)), start_(table.begin_start(id_)) {}
  ~StartInProgress() {
    if (!finished_) table_.end_start(start_);
  }
  StartInProgress(const StartInProgress&) = delete;
  StartInProgress& operator=(const StartInProgress&) = delete;

  // Keeps `child` with what it discovered, ending the process it replaced; throws McpError when a stop came
  // during the start.
  void keep(const std::shared_ptr<McpProcess>& child, const McpDiscovery& discovery) {
    finished_ = true;
    auto finish = table_.finish_start(id_, start_, child, discovery);
    if (!finish.kept) throw McpError("Server " + id_ + " was stopped while starting");
    end_kept(finish.replaced);
  }

 private:
  McpProcessTable& table_;
  std::string id_;
  std::uint64_t start_;
  bool finished_ = false;
};

// Runs a started process through the handshake and keeps it in the table under `id`. `on_failure`
// narrates a failed handshake. A failure, or a stop during the start, kills the process; the table then
// holds nothing for `id`.
std::vector<McpTool> keep_after_handshake(AppContext& ctx, McpState& state, StartInProgress& start,
                                          const std::string& id, const std::shared_ptr<McpProcess>& child,
                                          const std::function<void(const std::string&)>& on_failure,
                                          const std::function<void()>& on_ready) {
  McpDiscovery discovery;
  try {
    McpSession session(child->stdin_fd(), child->stdout_fd(), state.reply_allowance());
    discovery = perform_mcp_handshake(ctx.sink(), id, session);
  } catch (const McpError& e) {
    McpError why = child->explained(e);
    // The narration has the cause alone: the error output it ends with has already reached the console.
    const std::string text = why.what();
    on_failure(text.substr(0, text.find('\n')));
    throw why;
  } catch (const std::exception& e) {
    on_failure(e.what());
    child->kill_and_reap();
    throw;
  }
  on_ready();
  if (!still_listed(state, id)) {
    // Removed while it was starting: nothing could reach the process any more.
    child->kill_and_reap();
    throw McpError("Server not found");
  }
  try {
    start.keep(child, discovery);
  } catch (const McpError&) {
    child->kill_and_reap();
    throw;
  }
  std::weak_ptr<McpProcessTable> table = state.process_table();
  try {
    child->drain_stdout();
    child->watch_exit([table, id, which = child.get()] {
      if (auto t = table.lock()) t->forget(id, which);
    });
  } catch (const std::system_error&) {
    // A server whose output nobody reads or whose end nobody sees is not kept.
    state.process_table()->forget(id, child.get());
    child->kill_and_reap();
    throw PoolExhausted();
  }
  return std::move(discovery.tools);
}

// Hands the server's error output to the screens. Without the thread that reads it the server would
// block once the pipe is full, so it is ended and the start fails.
void relay_error_output(McpState& state, const std::string& id, const std::shared_ptr<McpProcess>& child) {
  try {
    child->spawn_stderr_logger(state.events(), id);
  } catch (const std::system_error&) {
    child->kill_and_reap();
    throw PoolExhausted();
  }
}

OJson start_server(AppContext& ctx, const Args& args) {
  auto& state = ctx.mcp_state();
  auto id = args.text("id");
  auto config = find_server(state.load_config(), id);
  StartInProgress start(state.processes(), id);
  end_kept(state.processes().take(id));
  auto child = McpProcess::spawn(config, McpProcess::ErrorOutput::Relay);
  relay_error_output(state, id, child);
  auto tools = keep_after_handshake(ctx, state, start, id, child, [](const std::string&) {}, [] {});
  return tools_to_json(tools);
}

OJson stop_server(AppContext& ctx, const Args& args) {
  auto child = ctx.mcp_state().processes().stop(args.text("id"));
  if (child) {
    end_kept(child);
    child->wait();
  }
  return nullptr;
}

OJson call_tool(AppContext& ctx, const Args& args) {
  auto& state = ctx.mcp_state();
  auto id = args.text("id");
  auto tool_name = args.text("toolName");
  auto arguments = args.any("arguments");
  auto config = find_server(state.load_config(), id);
  return to_ordered(call_tool_on_server(config, tool_name, arguments, state.reply_allowance()));
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ' ';
    out += parts[i];
  }
  return out;
}

OJson install_and_start(AppContext& ctx, const Args& args) {
  auto& state = ctx.mcp_state();
  auto launch = read_launch(args);
  auto config = state.add_server_internal(launch.name, launch.command, launch.args, launch.env);
  const std::string& id = config.id;
  auto say = [&](const std::string& line) { emit_system_log(ctx.sink(), id, line); };

  StartInProgress start(state.processes(), id);
  say("Starting: " + launch.command + " " + joined(launch.args));
  std::shared_ptr<McpProcess> child;
  try {
    child = McpProcess::spawn(config, McpProcess::ErrorOutput::Relay);
  } catch (const McpStartError& e) {
    say("Failed to start process: " + e.reason());
    throw;
  }
  say("Process started. Waiting for initialization...");
  relay_error_output(state, id, child);
  auto tools = keep_after_handshake(
      ctx, state, start, id, child, [&](const std::string& error) { say("Handshake failed: " + error); },
      [&] { say("Server connected and ready."); });

  return McpInstallResult{id, tools}.to_json();
}

OJson list_servers(AppContext& ctx, const Args&) {
  auto& state = ctx.mcp_state();
  OJson out = OJson::array();
  for (auto& server : state.load_config()) {
    // A running server lists what its start discovered; a stopped one has no tools.
    auto discovery = state.processes().discovery(server.id);
    McpServerStatus status{std::move(server), discovery != nullptr, {}, std::nullopt};
    if (discovery) {
      status.tools = discovery->tools;
      status.error = discovery->error;
    }
    out.push_back(status.to_json());
  }
  return out;
}

OJson add_server(AppContext& ctx, const Args& args) {
  auto launch = read_launch(args);
  return ctx.mcp_state().add_server_internal(launch.name, launch.command, launch.args, launch.env).to_json();
}

OJson update_server(AppContext& ctx, const Args& args) {
  auto id = args.text("id");
  auto launch = read_launch(args);
  bool enabled = args.boolean("enabled");
  if (auto fault = launch_settings_fault(launch.command, launch.args, launch.env)) throw McpError(*fault);
  ctx.mcp_state().change_config([&](std::vector<McpServerConfig>& servers) {
    auto it = std::find_if(servers.begin(), servers.end(), [&](const McpServerConfig& s) { return s.id == id; });
    if (it == servers.end()) throw McpError("Server not found");
    it->name = launch.name;
    it->command = launch.command;
    it->args = launch.args;
    it->env = launch.env;
    it->enabled = enabled;
  });
  return nullptr;
}

OJson remove_server(AppContext& ctx, const Args& args) {
  auto& state = ctx.mcp_state();
  auto id = args.text("id");
  state.change_config([&](std::vector<McpServerConfig>& servers) {
    servers.erase(std::remove_if(servers.begin(), servers.end(), [&](const McpServerConfig& s) { return s.id == id; }),
                  servers.end());
  });
  end_kept(state.processes().take(id));
  return nullptr;
}

}  // namespace

std::vector<Command> mcp_commands() {
  return {
      {"list_mcp_servers", Mode::AtOnce, list_servers},
      {"add_mcp_server", Mode::AtOnce, add_server},
      {"update_mcp_server", Mode::AtOnce, update_server},
      {"remove_mcp_server", Mode::AtOnce, remove_server},
      {"start_mcp_server", Mode::Async, start_server},
      {"stop_mcp_server", Mode::Async, stop_server},
      {"call_mcp_tool", Mode::Async, call_tool},
      {"install_and_start_mcp_server", Mode::Async, install_and_start},
  };
}

}  // namespace kestrune
