/*
 * Checks the commands that list and delete local model files and the one that names their folder.
 * The fixture builds an App inside a temporary home, and a test fills the models folder with
 * files, links and subfolders before it calls a command by name. The folder does not exist until a
 * test writes into it. Replies are compared as text where key order matters and parsed otherwise,
 * and deletions are confirmed on disk.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "lib/core/app.h"
#include "server/paths.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::TempHome;
using test::write_text;

// Sets access and modification time alike. With flags 0 a symlink is followed, so its target's
// time changes. A failed ASSERT leaves only this helper, not the calling test.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanos) {
  timespec times[2] = {{static_cast<time_t>(seconds), nanos}, {static_cast<time_t>(seconds), nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The file names of a folder in the order the system lists them.
std::vector<std::string> listing_order(const fs::path& dir) {
  // Unsorted, and "." and ".." are included; callers compare positions only.
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

class ModelCatalogue : public ::testing::Test {
 protected:
  Reply call(const std::string& name, const Json& args = Json::object()) {
    return app_.dispatcher().call_sync(name, args);
  }
  std::vector<std::string> listed_names() {
    Reply r = call("list_local_models");
    EXPECT_TRUE(r.ok) << r.text;
    std::vector<std::string> names;
    for (const auto& m : parse_strict(r.text)) names.push_back(m["name"].get<std::string>());
    return names;
  }
  // The order counts: `home_` must exist before `app_` and `dir_` look up their folders, and
  // `events_` before `app_` takes it. Destruction runs the other way round.
  TempHome home_;
  NullEventSink events_;
  App app_{events_};
  fs::path dir_ = models_dir();
};

TEST_F(ModelCatalogue, NoFolderGivesAnEmptyListAndThePath) {
  EXPECT_EQ(call("list_local_models").text, "[]");
  // The reply is a JSON string, so the expected path is dumped to get the same quotes and escapes.
  EXPECT_EQ(call("get_models_dir").text, Json((home_.path() / ".kestrune" / "models").string()).dump());
  EXPECT_FALSE(fs::exists(dir_)) << "nothing creates the folder";
}

TEST_F(ModelCatalogue, ListsTopLevelGgufFilesNewestFirst) {
  // The listing shows the link's name, m.gguf, with the size and time of this target, so the .bin
  // ending does no harm.
  const fs::path outside = home_.path() / "elsewhere" / "linked-target.bin";
  write_text(outside, std::string(4096, 'L'));
  write_text(dir_ / "a.gguf", "aaaa");
  write_text(dir_ / "B.GGUF", "bb");
  write_text(dir_ / "notes.txt", "n");
  write_text(dir_ / "d.gguf.part", "partial");
  write_text(dir_ / ".gguf", "");
  // This makes c.gguf a folder: its name fits, but neither it nor the file inside is listed.
  write_text(dir_ / "c.gguf" / "inner.gguf", "in a subfolder");
  // 0xFF is not valid UTF-8; the reply carries U+FFFD in its place, the bytes EF BF BD.
  write_text(dir_ / "bad\xFF.gguf", "x");
  fs::create_symlink(outside, dir_ / "m.gguf");
  fs::create_symlink(dir_ / "gone.gguf", dir_ / "dangling.gguf");
  fs::create_symlink(dir_ / "c.gguf", dir_ / "folder-link.gguf");
  ::mkfifo((dir_ / "pipe.gguf").c_str(), 0644);

  set_mtime(dir_ / "a.gguf", 1700000000, 500'000'000);
  set_mtime(dir_ / "B.GGUF", 1700000100, 0);
  set_mtime(outside, 1600000000, 123'456'789);
  set_mtime(dir_ / ".gguf", 1700000000, 500'000'000);  // same time as a.gguf
  set_mtime(dir_ / "bad\xFF.gguf", 1500000000, 1'000);

  Reply r = call("list_local_models");
  ASSERT_TRUE(r.ok) << r.text;
  Json list = parse_strict(r.text);

  // Equal times keep the listing's order.
  auto order = listing_order(dir_);
  auto pos = [&](const char* n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  std::vector<std::string> same_time = {"a.gguf", ".gguf"};
  // The two files share one time, so their expected order is whichever the folder listing gave
  // them.
  if (pos(".gguf") < pos("a.gguf")) std::swap(same_time[0], same_time[1]);
  std::vector<std::string> expected = {"B.GGUF", same_time[0], same_time[1], "m.gguf", "bad\xEF\xBF\xBD.gguf"};
  std::vector<std::string> names;
  for (const auto& m : list) names.push_back(m["name"].get<std::string>());
  EXPECT_EQ(names, expected);

  // The whole record, keys in declaration order.
  EXPECT_NE(r.text.find(
                R"({"name":"a.gguf","model":"a.gguf","modified_at":"2023-11-14T22:13:20.500+00:00","size":4,)"
                R"("digest":"","details":{"parent_model":"","format":"gguf","family":"","families":null,)"
                R"("parameter_size":"","quantization_level":"Unknown"}})"),
            std::string::npos)
      << r.text;

  // The fraction takes as many groups of three digits as it needs: 500,000,000 ns gives .500,
  // 1,000 ns gives .000001 and 123,456,789 ns all nine digits.
  for (const auto& m : list) {
    if (m["name"] == "m.gguf") {
      EXPECT_EQ(m["size"], 4096);
      EXPECT_EQ(m["modified_at"], "2020-09-13T12:26:40.123456789+00:00");
    }
    if (m["name"] == "bad\xEF\xBF\xBD.gguf") {
      EXPECT_EQ(m["modified_at"], "2017-07-14T02:40:00.000001+00:00");
    }
  }
}

TEST_F(ModelCatalogue, DescribesModelsFromTheirNames) {
  write_text(dir_ / "Qwen2.5-7B-Instruct-Q4_K_M.gguf", "q");
  Json list = parse_strict(call("list_local_models").text);
  ASSERT_EQ(list.size(), 1u);
  // The content is a single "q", so these details can only come from the name. Parsing and dumping
  // sorts the keys, unlike in the raw reply.
  EXPECT_EQ(list[0]["details"].dump(),
            R"({"families":null,"family":"qwen","format":"gguf","parameter_size":"7B","parent_model":"",)"
            R"("quantization_level":"Q4_K_M"})");
}

// A missing folder gives an empty list, but a path that is no folder is an error.
TEST_F(ModelCatalogue, FolderThatCannotBeListed) {
  write_text(dir_, "a file where the folder should be");
  Reply r = call("list_local_models");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Not a directory (os error 20)");
}

TEST_F(ModelCatalogue, DeleteRemovesFilesAndLinksOnly) {
  const fs::path outside = home_.path() / "keep.gguf";
  write_text(outside, "target");
  write_text(dir_ / "a.gguf", "a");
  write_text(dir_ / "sub" / "x.gguf", "x");
  // This is where "../x.gguf" leads from the models folder.
  write_text(home_.path() / ".kestrune" / "x.gguf", "outside the models folder");
  fs::create_symlink(outside, dir_ / "m.gguf");
  fs::create_symlink(dir_ / "gone.gguf", dir_ / "dangling.gguf");

  // Names that are not plain file names touch nothing.
  for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("../x.gguf"),
                                 std::string("sub/x.gguf"), std::string("a.gguf\0x", 8)}) {
    // The last name holds a NUL after "a.gguf"; cut there, as a C call would, it would delete the
    // real a.gguf.
    Reply r = call("delete_local_model", {{"name", bad}});
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_NE(r.text.find("plain file name"), std::string::npos) << r.text;
  }
  EXPECT_TRUE(fs::exists(home_.path() / ".kestrune" / "x.gguf"));
  EXPECT_TRUE(fs::exists(dir_ / "sub" / "x.gguf"));
  EXPECT_TRUE(fs::exists(dir_ / "a.gguf"));

  // "sub" is a plain name, so it passes the name check and fails only at the deletion.
  Reply folder = call("delete_local_model", {{"name", "sub"}});
  EXPECT_FALSE(folder.ok);
  EXPECT_EQ(folder.text, "Failed to delete model: Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(dir_ / "sub" / "x.gguf"));

  // Deleting a file that is already gone counts as success.
  EXPECT_TRUE(call("delete_local_model", {{"name", "missing.gguf"}}).ok);
  EXPECT_TRUE(call("delete_local_model", {{"name", "m.gguf"}}).ok);
  // symlink_status looks at the link itself; fs::exists would follow it and report a dangling link
  // as absent even while it is there.
  EXPECT_EQ(fs::symlink_status(dir_ / "m.gguf").type(), fs::file_type::not_found);
  EXPECT_EQ(test::read_text(outside), "target") << "the link goes, its target stays";
  EXPECT_TRUE(call("delete_local_model", {{"name", "dangling.gguf"}}).ok);
  EXPECT_EQ(fs::symlink_status(dir_ / "dangling.gguf").type(), fs::file_type::not_found);
  EXPECT_TRUE(call("delete_local_model", {{"name", "a.gguf"}}).ok);
  // Only the folder "sub" is left, and it does not count as a model.
  EXPECT_EQ(listed_names(), std::vector<std::string>{});

  Reply missing_arg = call("delete_local_model");
  EXPECT_EQ(missing_arg.text,
            "invalid args `name` for command `delete_local_model`: command delete_local_model missing required key name");
}

}  // namespace
}  // namespace kestrune
