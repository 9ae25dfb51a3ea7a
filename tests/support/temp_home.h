// A temporary HOME for one test: created fresh, set as $HOME, removed (and HOME restored) at the end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrune::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path data_dir() const { return path_ / ".kestrune"; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> old_home_;
};

// Writes `bytes` to `path`, creating its folders.
void write_text(const std::filesystem::path& path, const std::string& bytes);
// The whole file, or "" when it cannot be read.
std::string read_text(const std::filesystem::path& path);

}  // namespace kestrune::test
