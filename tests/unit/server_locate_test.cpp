/*
 * Checks where the server program is looked for below the data folder and which place wins when
 * there are several. Each case builds a small folder tree in a temporary home, asks for the path
 * and compares it with the expected one. When the search finds nothing, the result is still a
 * path, directly in the data folder, so callers must check that it exists.
 */
#include <gtest/gtest.h>

#include <functional>

#include "installer/installer.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::write_text;

TEST(LocalServerPathTest, Precedence) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> layout;
    const char* expected;  // below the data folder
    // True for a folder as well as a file, so the case with a folder named llama-server expects
    // true.
    bool exists;
  };
  // Builds a layout that writes a single file at the given relative path.
  auto file = [](const char* rel) { return [rel](const fs::path& d) { write_text(d / rel, "x"); }; };
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&) {}, "llama-server", false},
      {"subfolder beats the data folder",
       [](const fs::path& d) {
         write_text(d / "llama-server", "x");
         write_text(d / "llama-b1" / "llama-server", "x");
       },
       "llama-b1/llama-server", true},
      {"directly in the data folder", file("llama-server"), "llama-server", true},
      {"any subfolder name", file("other/llama-server"), "other/llama-server", true},
      {"a folder named llama-server", [](const fs::path& d) { fs::create_directories(d / "llama-server"); },
       "llama-server", true},
      {"subfolder entry must be a regular file",
       [](const fs::path& d) {
         // The name matches but it is a folder, so the search has to go on to "b2".
         fs::create_directories(d / "llama-b1" / "llama-server");
         write_text(d / "b2" / "llama-server", "x");
       },
       "b2/llama-server", true},
      {"three levels below bin", file("bin/a/b/c/llama-server"), "bin/a/b/c/llama-server", true},
      {"four levels below bin", file("bin/a/b/c/d/llama-server"), "llama-server", false},
      {"bin before its subfolders",
       [](const fs::path& d) {
         fs::create_directories(d / "bin" / "llama-server" / "x");
         write_text(d / "bin" / "a" / "llama-server", "x");
       },
       "bin/a/llama-server", true},
      {"never the models folder", file("models/llama-server"), "llama-server", false},
      {"never the models folder through a link",
       [](const fs::path& d) {
         write_text(d / "models" / "llama-server", "x");
         fs::create_directories(d / "bin");
         // The target is relative to the folder holding the link, so "bin/m" leads to the models
         // folder. A search comparing only the entry's own name would miss that.
         fs::create_directory_symlink("../models", d / "bin" / "m");
       },
       "llama-server", false},
      {"never an unfinished install", file(".kestrune-install-staging/llama-server"), "llama-server", false},
      {"linked folder cycle ends",
       [](const fs::path& d) {
         fs::create_directories(d / "bin" / "a");
         // "loop" leads back to "bin" and "again" to "bin/a" itself, so a walk that follows links
         // without a limit would not end.
         fs::create_directory_symlink("..", d / "bin" / "a" / "loop");
         fs::create_directory_symlink("../a", d / "bin" / "a" / "again");
       },
       "llama-server", false},
      {"linked subfolder",
       [](const fs::path& d) {
         write_text(d / "elsewhere" / "deep" / "llama-server", "x");
         fs::create_directories(d / "bin");
         // The file lies two levels below the data folder, where it is found only through "bin".
         // The expected path keeps the link's name and is not resolved.
         fs::create_directory_symlink("../elsewhere", d / "bin" / "link");
       },
       "bin/link/deep/llama-server", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so files from one layout cannot satisfy the next.
    test::TempHome home;
    c.layout(home.data_dir());
    fs::path found = local_server_path();
    EXPECT_EQ(found, home.data_dir() / c.expected);
    EXPECT_EQ(fs::exists(found), c.exists);
  }
}

}  // namespace
}  // namespace kestrune
