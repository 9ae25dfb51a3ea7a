// Scripts named like outside tools, put first on PATH for one test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kestrune::test {

class FakeTools {
 public:
  explicit FakeTools(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeTools() { ::setenv("PATH", old_path_.c_str(), 1); }
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // A shell script `name` whose body is `script`.
  void add(const std::string& name, const std::string& script) {
    auto path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

 private:
  std::filesystem::path dir_;
  std::string old_path_;
};

}  // namespace kestrune::test
