// What the shell does to the core's state when the window goes away.
#pragma once

#include <cstddef>

namespace kestrune {

class McpState;
class ServerState;

// Sends SIGKILL to the llama-server process recorded in `state`, if one is recorded. Nothing waits for the
// process and the record stays as it is. Returns whether a signal was sent. A recorded id that cannot name
// a single process (0, or too large for a process id) is never signalled.
bool kill_recorded_server(const ServerState& state);

// Ends every MCP server process the table keeps, as a stop does: SIGKILL to its whole process group and its
// input closed. Nothing waits for them. Returns how many there were.
std::size_t kill_kept_mcp_servers(McpState& state);

}  // namespace kestrune
