// Unpacking a release archive into a folder: whatever the archive holds, nothing is written beside the
// target folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "installer/installer.h"

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

struct Place {
  fs::path root;    // holds only the target and the sentinel
  fs::path target;
  Place() {
    std::string pattern = (fs::temp_directory_path() / "kestrune-fuzz-unpack-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    target = root / "target";
    std::FILE* sentinel = std::fopen((root / "sentinel").c_str(), "w");
    if (!sentinel) std::abort();
    std::fclose(sentinel);
  }
  ~Place() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Place place;
  std::error_code ec;
  fs::remove_all(place.target, ec);
  fs::create_directory(place.target);
  try {
    install_from_tar_gz(std::string_view(reinterpret_cast<const char*>(data), size), place.target);
  } catch (const InstallError&) {
  }
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(place.root)) {
    const auto name = entry.path().filename();
    if (name != "target" && name != "sentinel") std::abort();
    ++entries;
  }
  if (entries != 2 || fs::file_size(place.root / "sentinel") != 0) std::abort();
  if (!fs::is_directory(fs::symlink_status(place.target))) std::abort();
  return 0;
}
