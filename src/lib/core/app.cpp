#include "lib/core/app.h"

#include <csignal>

#include "chat/store.h"
#include "chat/stream.h"
#include "chat/streams.h"
#include "installer/installer.h"
#include "mcp/commands.h"
#include "mcp/state.h"
#include "mcp_registry/mcp_registry.h"
#include "registry/registry.h"
#include "server/commands.h"
#include "server/models.h"
#include "server/paths.h"
#include "server/state.h"
#include "sysinfo/cli_tools.h"
#include "sysinfo/sysinfo.h"

namespace kestrune {

App::App(EventSink& events) : dispatcher_(context_, pool_) {
  // Writing to a child that has gone must fail with EPIPE, not end the application.
  ::signal(SIGPIPE, SIG_IGN);
  context_.events = &events;
  server_ = std::make_unique<ServerState>();
  context_.server = server_.get();
  // Downloads cut short by the end of an earlier run leave their temporary files behind.
  remove_stale_part_files(models_dir());
  chat_ = std::make_unique<ChatDb>(kestrune_dir());
  context_.chat = chat_.get();
  chat_streams_ = std::make_unique<ChatStreams>();
  context_.streams = chat_streams_.get();
  mcp_ = std::make_unique<McpState>(kestrune_dir(), &events);
  context_.mcp = mcp_.get();

  dispatcher_.add(server_config_commands());
  dispatcher_.add(chat_store_commands());
  dispatcher_.add(chat_stream_commands());
  dispatcher_.add(model_commands());
  dispatcher_.add(registry_commands());
  dispatcher_.add(installer_commands());
  dispatcher_.add(server_process_commands());
  dispatcher_.add(server_probe_commands());
  dispatcher_.add(server_endpoint_commands());
  dispatcher_.add(sysinfo_commands());
  dispatcher_.add(cli_tool_commands());
  dispatcher_.add(mcp_commands());
  dispatcher_.add(mcp_registry_commands());
}

App::~App() {
  // Running tasks borrow the states: let them finish before the states go.
  dispatcher_.wait_peers_idle();
  pool_.wait_idle();
}

}  // namespace kestrune
