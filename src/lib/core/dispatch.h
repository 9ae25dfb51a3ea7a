// The command dispatch: a command name and a JSON argument object in, a JSON result or one error text out.
// At-once commands run on the caller's (main) thread; asynchronous ones run on the worker pool and answer
// from a worker thread when they finish.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/core/args.h"
#include "lib/core/events.h"
#include "lib/core/worker_pool.h"
#include "platform/json.h"

namespace kestrune {

class ServerState;
class ChatDb;
class ChatStreams;
class McpState;

// The shared state lent to handlers. The shell owns the objects for the whole run.
struct AppContext {
  ServerState* server = nullptr;
  ChatDb* chat = nullptr;
  McpState* mcp = nullptr;
  ChatStreams* streams = nullptr;
  EventSink* events = nullptr;

  ServerState& server_state() const;
  ChatDb& chat_db() const;
  McpState& mcp_state() const;
  ChatStreams& chat_streams() const;
  EventSink& sink() const;
};

enum class Mode { AtOnce, Async };

// Returns the result as a record value (JSON null for commands without a value); throws CommandError (or
// any std::exception) with the rejection text.
using Handler = std::function<OJson(AppContext&, const Args&)>;

struct Command {
  std::string name;
  Mode mode;
  Handler handler;
  // For an asynchronous command that waits on an outside service (the hub, GitHub, the MCP registry, the
  // local server's completions): the service, named as its errors name it. Such tasks run on that
  // service's own bounded pool, so however many wait on a slow peer, the store and the server's state
  // still find workers at once.
  std::string peer = {};
};

// Each outside service's pool: 32 requests run at once, 128 more wait, and a further one is refused with
// "Too many requests to <peer> are waiting; try again".
inline constexpr WorkerPoolLimits kPeerPoolLimits{32, 128};

struct Reply {
  bool ok = false;
  std::string text;  // the result as compact JSON text when ok, else the error text
};

using Responder = std::function<void(Reply)>;

class Dispatcher {
 public:
  Dispatcher(AppContext& context, WorkerPool& pool) : context_(context), pool_(pool) {}
  ~Dispatcher();  // waits for the tasks of the services' pools

  void add(Command command);
  void add(std::vector<Command> commands);

  bool has(const std::string& name) const { return commands_.count(name) != 0; }
  std::vector<std::string> names() const;
  Mode mode(const std::string& name) const;

  // Runs the call. Returns false (and never calls the responder) when the name is not a command.
  // The responder is called exactly once: before dispatch returns for an at-once command, from a worker
  // thread for an asynchronous one.
  bool dispatch(const std::string& name, const Json& args, Responder responder);

  // dispatch, with an unknown name answered by the not-found rejection.
  void call(const std::string& name, const Json& args, Responder responder);

  // Runs a call to its end and returns the reply (tests and benchmarks).
  Reply call_sync(const std::string& name, const Json& args);

  // Blocks until no task of an outside service's pool is queued or running.
  void wait_peers_idle();

  static std::string not_found_text(const std::string& name) { return "Command " + name + " not found"; }

 private:
  Reply run(const Command& command, const Json& args);

  AppContext& context_;
  WorkerPool& pool_;
  std::unordered_map<std::string, Command> commands_;
  // By service name; made as commands are added, before any call. Declared last, so they end (running their
  // tasks to the end) while the commands those tasks run still exist.
  std::unordered_map<std::string, std::unique_ptr<WorkerPool>> peer_pools_;
};

}  // namespace kestrune
