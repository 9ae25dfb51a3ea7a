// The commands of the MCP server list and of the server processes.
#pragma once

#include <vector>

#include "lib/core/dispatch.h"

namespace kestrune {

// At once: list_mcp_servers, add_mcp_server, update_mcp_server, remove_mcp_server.
// Asynchronous: start_mcp_server, stop_mcp_server, call_mcp_tool, install_and_start_mcp_server.
std::vector<Command> mcp_commands();

}  // namespace kestrune
