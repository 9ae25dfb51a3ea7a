// Unpacking a release archive into a folder: whatever the archive holds, nothing is written beside the
// target folder. The input is the tar stream; it is wrapped in gzip (stored blocks) here, so that the
// fuzzer's changes land in the tar structure rather than break the compression.
#include <algorithm>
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

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string gzip_stored(std::string_view tar) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(tar.size() - at, 65535);
    const bool last = at + n == tar.size();
    out.push_back(last ? 1 : 0);
    put_le(out, static_cast<std::uint32_t>(n), 2);
    put_le(out, static_cast<std::uint32_t>(~n & 0xFFFF), 2);
    out.append(tar.substr(at, n));
    at += n;
  } while (at < tar.size());
  put_le(out, crc32(tar), 4);
  put_le(out, static_cast<std::uint32_t>(tar.size()), 4);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Place place;
  std::error_code ec;
  fs::remove_all(place.target, ec);
  fs::create_directory(place.target);
  try {
    install_from_tar_gz(gzip_stored(std::string_view(reinterpret_cast<const char*>(data), size)), place.target);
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
