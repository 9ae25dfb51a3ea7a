// Installing llama-server from the latest llama.cpp release and finding it again.
#pragma once

#include <filesystem>

namespace kestrune {

// Where the llama-server executable is; never fails, and nothing need exist at the path.
std::filesystem::path local_server_path();

}  // namespace kestrune
