// Builds gzip-compressed tar archives in memory for tests, entry by entry, hostile ones included.
#pragma once

#include <string>
#include <vector>

namespace kestrune::test {

struct TarEntry {
  enum class Type { File, Folder, Symlink, Hardlink, Fifo };
  std::string path;
  Type type = Type::File;
  std::string content;  // File
  int mode = 0644;      // File, Folder (may carry set-user-id and the like)
  std::string link;     // Symlink target, or the archive path a Hardlink refers to
};

TarEntry tar_file(std::string path, std::string content, int mode = 0644);
TarEntry tar_folder(std::string path, int mode = 0755);
TarEntry tar_symlink(std::string path, std::string target);
TarEntry tar_hardlink(std::string path, std::string target);

// The archive's bytes; entry paths are written exactly as given.
std::string make_tar_gz(const std::vector<TarEntry>& entries);

}  // namespace kestrune::test
