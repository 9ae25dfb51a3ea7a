// The fake llama-server (tests/fakes/llama-server.cpp) installed where the application looks for the
// real one, with its script and record files beside it.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/json.h"
#include "platform/process.h"

namespace kestrune::test {

// Copies the fake to local_server_path() (under the current HOME); returns that path.
std::filesystem::path install_fake_llama_server();
// Writes the fake's script (see the fake's header) beside the installed fake.
void write_fake_llama_script(const Json& script);
// The entries of the fake's record file, oldest first (every run of the installed fake appends).
std::vector<Json> fake_llama_records();
// The entries whose "event" is `event`.
std::vector<Json> fake_llama_records(const std::string& event);

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int free_local_port();

// The fake started by the test itself (not installed, not by the application) on 127.0.0.1:`port` with the
// script file `script`; answers once it listens. Killed when the Process goes.
Process start_own_fake_llama(int port, const std::filesystem::path& script);

}  // namespace kestrune::test
