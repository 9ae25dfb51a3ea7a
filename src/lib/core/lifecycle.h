// What the shell does to the core's state when the window goes away.
#pragma once

namespace kestrune {

class ServerState;

// Sends SIGKILL to the llama-server process recorded in `state`, if one is recorded. Nothing waits for the
// process and the record stays as it is. Returns whether a signal was sent. A recorded id that cannot name
// a single process (0, or too large for a process id) is never signalled.
bool kill_recorded_server(const ServerState& state);

}  // namespace kestrune
