// The commands of the local inference server and model library.
#pragma once

#include <vector>

#include "lib/core/dispatch.h"

namespace kestrune {

// server_get_config, server_set_config, server_get_endpoint, server_get_logs
std::vector<Command> server_config_commands();

// server_start, server_stop, server_restart, server_load_model, server_unload_model (server/supervisor.cpp)
std::vector<Command> server_process_commands();

// server_health, server_metrics, server_loaded_model (server/probes.cpp)
std::vector<Command> server_probe_commands();

// test_openai_models, test_openai_chat, server_complete (server/probes.cpp)
std::vector<Command> server_endpoint_commands();

}  // namespace kestrune
