// The commands of the local inference server and model library.
#pragma once

#include <vector>

#include "lib/core/dispatch.h"

namespace kestrune {

// server_get_config, server_set_config, server_get_endpoint, server_get_logs
std::vector<Command> server_config_commands();

}  // namespace kestrune
