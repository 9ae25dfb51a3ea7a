#include "server/paths.h"

#include <cstdio>
#include <cstdlib>

#include "platform/fs.h"

namespace kestrune {

namespace {
// Start-up has already stopped the program when there is no home directory, so this cannot fail during
// a run; if it does, nothing sensible can go on.
std::filesystem::path home_or_die(const char* message) {
  auto home = home_dir();
  if (!home) {
    std::fprintf(stderr, "%s\n", message);
    std::exit(1);
  }
  return *home;
}
}  // namespace

std::filesystem::path kestrune_dir() { return home_or_die("Could not find home directory") / ".kestrune"; }
std::filesystem::path models_dir() { return home_or_die("No home directory") / ".kestrune" / "models"; }
std::filesystem::path config_path() { return home_or_die("No home directory") / ".kestrune" / "server-config.json"; }

}  // namespace kestrune
