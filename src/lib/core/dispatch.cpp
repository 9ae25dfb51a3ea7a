/*
 * Maps command names to handlers and delivers each result through a responder. dispatch runs
 * at-once commands directly and hands the others to the general pool or to their peer's own pool;
 * either way run turns the outcome into a Reply. Commands must all be added before the first call,
 * since the tables have no lock and tasks keep references into them.
 */
#include "lib/core/dispatch.h"

#include <algorithm>
#include <future>
#include <memory>
#include <stdexcept>

namespace kestrune {

namespace {
[[noreturn]] void not_registered(const char* what) {
  throw CommandError(std::string("state not registered: ") + what);
}
}  // namespace

// A missing state becomes a CommandError, which run turns into an error reply for that one call.
ServerState& AppContext::server_state() const {
  if (!server) not_registered("ServerState");
  return *server;
}
ChatDb& AppContext::chat_db() const {
  if (!chat) not_registered("ChatDb");
  return *chat;
}
McpState& AppContext::mcp_state() const {
  if (!mcp) not_registered("McpState");
  return *mcp;
}
ChatStreams& AppContext::chat_streams() const {
  if (!streams) not_registered("ChatStreams");
  return *streams;
}
EventSink& AppContext::sink() const {
  static NullEventSink nothing;
  return events ? *events : nothing;
}

// Waits while all members are still alive, since queued tasks use `this` and the stored commands.
Dispatcher::~Dispatcher() { wait_peers_idle(); }

void Dispatcher::add(Command command) {
  // Copied because `command` is moved from below, while the error text still needs the name.
  auto name = command.name;
  if (!command.peer.empty() && !peer_pools_.count(command.peer)) {
    peer_pools_.emplace(command.peer, std::make_unique<WorkerPool>(kPeerPoolLimits));
  }
  if (!commands_.emplace(name, std::move(command)).second) {
    throw std::logic_error("command registered twice: " + name);
  }
}

void Dispatcher::add(std::vector<Command> commands) {
  for (auto& c : commands) add(std::move(c));
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, _] : commands_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

// Throws std::out_of_range for an unknown name; check with has first.
Mode Dispatcher::mode(const std::string& name) const { return commands_.at(name).mode; }

// Catches everything, including failures while the result is written as text, so that the
// responder gets a reply in each case.
Reply Dispatcher::run(const Command& command, const Json& args) {
  try {
    Args reader(args, command.name);
    OJson result = command.handler(context_, reader);
    return Reply{true, dump_compact(result)};
  } catch (const std::exception& e) {
    return Reply{false, e.what()};
  } catch (...) {
    return Reply{false, "unknown error"};
  }
}

bool Dispatcher::dispatch(const std::string& name, const Json& args, Responder responder) {
  auto it = commands_.find(name);
  if (it == commands_.end()) return false;
  const Command& command = it->second;
  if (command.mode == Mode::AtOnce) {
    responder(run(command, args));
    return true;
  }
  // Shared with the task, so that a task the pool cannot start is still answered here.
  auto answer = std::make_shared<Responder>(std::move(responder));
  WorkerPool& pool = command.peer.empty() ? pool_ : *peer_pools_.at(command.peer);
  // The task copies `args`, since the caller's object may be gone when it runs, but refers to the
  // command, whose address in the map stays valid. When the pool refuses the task, the responder
  // runs here on the calling thread.
  try {
    pool.submit([this, &command, args, answer]() { (*answer)(run(command, args)); });
  } catch (const PoolExhausted& e) {
    (*answer)(Reply{false, command.peer.empty() ? std::string(e.what())
                                                : "Too many requests to " + command.peer + " are waiting; try again"});
  }
  return true;
}

void Dispatcher::call(const std::string& name, const Json& args, Responder responder) {
  // Passes a copy of the responder; a moved one would be empty when the unknown name has to be
  // answered.
  if (!dispatch(name, args, responder)) responder(Reply{false, not_found_text(name)});
}

void Dispatcher::wait_peers_idle() {
  for (auto& [_, pool] : peer_pools_) pool->wait_idle();
}

Reply Dispatcher::call_sync(const std::string& name, const Json& args) {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  call(name, args, [promise](Reply reply) { promise->set_value(std::move(reply)); });
  return future.get();
}

}  // namespace kestrune
