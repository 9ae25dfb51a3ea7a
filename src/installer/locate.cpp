#include "installer/installer.h"

#include "server/paths.h"

namespace kestrune {

std::filesystem::path local_server_path() { return kestrune_dir() / "llama-server"; }

}  // namespace kestrune
