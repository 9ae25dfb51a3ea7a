// What start-up does to the data folder: a private folder for a new user, and no leftovers of downloads
// that an earlier run could not finish.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "lib/core/app.h"
#include "registry/registry.h"
#include "server/paths.h"
#include "support/recording_sink.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The usual umask for the life of the object.
class UsualUmask {
 public:
  UsualUmask() : old_(::umask(022)) {}
  ~UsualUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(StartUp, ANewDataFolderAndChatDatabaseAreTheUsersOnly) {
  UsualUmask umask;
  test::TempHome home;
  ASSERT_FALSE(fs::exists(home.data_dir()));
  test::RecordingSink events;
  App app(events);
  EXPECT_EQ(mode_of(home.data_dir()), 0700u);
  EXPECT_EQ(mode_of(home.data_dir() / "chat.db"), 0600u);
  // The store works in the file made that way.
  EXPECT_TRUE(app.dispatcher().call_sync("create_conversation", {{"model", "m"}, {"systemPrompt", ""}}).ok);
}

TEST(StartUp, AnExistingFolderKeepsTheModeTheUserGaveIt) {
  UsualUmask umask;
  test::TempHome home;
  fs::create_directories(home.data_dir());
  ::chmod(home.data_dir().c_str(), 0750);
  test::RecordingSink events;
  App app(events);
  EXPECT_EQ(mode_of(home.data_dir()), 0750u);
}

TEST(StartUp, StalePartFilesAreRemovedAndNothingElse) {
  test::TempHome home;
  const auto dir = models_dir();
  fs::create_directories(dir);
  for (const char* stale : {".model.gguf.3f9a0c21b4d5e6f7.part", ".a.b.gguf.0.part", ".x.ffffffffffffffff.part"}) {
    test::write_text(dir / stale, "partial");
  }
  const std::set<std::string> kept = {
      "model.gguf",
      ".notes.part",                       // no hex part
      ".backup.final.part",                // not hex
      ".x.ABCDEF.part",                    // upper case
      ".x.11111111111111111.part",         // too long for the hex part
      "..1.part",                          // no name
      ".x.1.part.bak",
      "x.1.part",                          // not hidden
      ".linked.1234.part",                 // a link: neither followed nor removed
      ".folder.abc.part",                  // a folder
      ".held.abc.part",                    // a download of another instance still writes it
  };
  test::write_text(dir / "model.gguf", "model");
  for (const char* other : {".notes.part", ".backup.final.part", ".x.ABCDEF.part", ".x.11111111111111111.part",
                            "..1.part", ".x.1.part.bak", "x.1.part", ".held.abc.part"}) {
    test::write_text(dir / other, "keep");
  }
  test::write_text(home.path() / "target", "keep");
  fs::create_symlink(home.path() / "target", dir / ".linked.1234.part");
  fs::create_directories(dir / ".folder.abc.part");
  int held = ::open((dir / ".held.abc.part").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  {
    test::RecordingSink events;
    App app(events);
  }
  ::close(held);
  EXPECT_EQ(names_in(dir), kept);
  EXPECT_EQ(test::read_text(home.path() / "target"), "keep");
}

TEST(StartUp, PartFileNames) {
  EXPECT_TRUE(is_part_file_name(".m.gguf.0123456789abcdef.part"));
  EXPECT_FALSE(is_part_file_name(".part"));
  EXPECT_FALSE(is_part_file_name("..part"));
  EXPECT_FALSE(is_part_file_name(".m..part"));
}

}  // namespace
}  // namespace kestrune
