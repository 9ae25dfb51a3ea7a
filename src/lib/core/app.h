// The core half of start-up: the shared state objects and the assembled command table, independent of
// any window. The shell (and the tests) build one App and hand calls to its dispatcher.
#pragma once

#include <memory>

#include "lib/core/dispatch.h"
#include "lib/core/worker_pool.h"

namespace kestrune {

class ChatStreams;

class App {
 public:
  // Creates the shared state in start-up order (ServerState, then the chat store, then the MCP list) and
  // registers every command. `events` must outlive the App. Throws std::runtime_error with the message
  // that ends the program when a state object that the application needs cannot be created.
  explicit App(EventSink& events);
  ~App();

  Dispatcher& dispatcher() { return dispatcher_; }
  AppContext& context() { return context_; }
  ServerState& server() { return *server_; }
  ChatDb& chat() { return *chat_; }
  McpState& mcp() { return *mcp_; }
  ChatStreams& chat_streams() { return *chat_streams_; }

 private:
  WorkerPool pool_;  // destroyed last; ~App first waits for running tasks
  AppContext context_;
  std::unique_ptr<ServerState> server_;
  std::unique_ptr<ChatDb> chat_;
  std::unique_ptr<McpState> mcp_;
  std::unique_ptr<ChatStreams> chat_streams_;
  Dispatcher dispatcher_;
};

}  // namespace kestrune
