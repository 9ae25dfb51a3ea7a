/*
 * Runs server_install and server_install_status end to end against a fake GitHub on the local
 * machine and a temporary home. An install reads the latest release record, forms the asset's
 * address from the tag, downloads it, checks its SHA-256, unpacks it and puts the new folder in
 * place of the old ones, sending install-progress events on the way. The tests judge it by the
 * answer, the events, the requests received and the files on disk. Releases and old files have to
 * be in place before the command is called. A failed install must leave the disk as it was.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>

#include "installer/installer.h"
#include "lib/core/app.h"
#include "platform/digest.h"
#include "platform/http.h"
#include "support/fake_github.h"
#include "support/http_server.h"
#include "support/recording_sink.h"
#include "support/tar_gz.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::FakeGitHub;
using test::FakeRelease;
using test::RecordingSink;
using test::TarEntry;
using test::TempHome;
using test::write_text;

const std::string kTag = "b4567";
// Contains the tag and the platform part that the installer is expected to form itself, so it has
// to change together with kTag.
const std::string kAsset = "llama-b4567-bin-ubuntu-x64.tar.gz";

// Random bytes hardly compress, which keeps the archive large enough to arrive in pieces. The
// generator's sequence is fixed by the seed, so a test can make the same bytes again to compare
// with an unpacked file.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// Laid out like a real release: one top folder holding the server, its libraries and a library link.
std::vector<TarEntry> release_entries(const std::string& tag) {
  // The modes are chosen to be corrected on install: the server's 0700 must become 0755, 04755
  // must lose its set-user-id bit, and the folder's 02775 must end as 0775.
  std::string top = "llama-" + tag + "/";
  return {
      test::tar_folder(top, 0755),
      test::tar_file(top + "llama-server", "#!new server " + tag, 0700),
      test::tar_file(top + "llama-cli", "helper", 04755),
      test::tar_file(top + "libggml.so.0.1", noise(300 * 1024, 7), 0644),
      test::tar_symlink(top + "libggml.so", "libggml.so.0.1"),
      test::tar_folder(top + "shared", 02775),
      test::tar_file(top + "shared/LICENSE", "MIT", 0644),
  };
}

// Every entry below `root` (links not followed): type, mode and content or link target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Times are not recorded, so two snapshots are equal when paths, types, modes and contents or
  // link targets are.
  std::map<std::string, std::string> out;
  std::error_code ec;
  // A root that does not exist gives an empty map; symlink_status keeps a dangling link from
  // counting as missing.
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    struct stat st {};
    ::lstat(p.c_str(), &st);
    std::string value = std::to_string(st.st_mode);
    if (S_ISLNK(st.st_mode)) value += " -> " + fs::read_symlink(p).string();
    else if (S_ISREG(st.st_mode)) value += " " + test::read_text(p);
    out[fs::relative(p, root).string()] = value;
  }
  return out;
}

// Returns 0 for a missing path, which no expected mode equals. The mask keeps the set-id and
// sticky bits, so comparing with 0755 also proves that those bits are gone.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Gives each test its own home, fake GitHub and event sink, and an App that is built on first use.
class ServerInstallTest : public ::testing::Test {
 protected:
  fs::path data() const { return home_.data_dir(); }
  // A sibling of the data folder inside the same temporary home, used to notice changes that reach
  // beyond the data folder.
  fs::path outside() const { return home_.path() / "outside"; }

  // Building late lets a test seed files and publish a release before the App starts up. The check
  // is not locked, so a test that installs from several threads has to call this once beforehand.
  App& app() {
    if (!app_) app_ = std::make_unique<App>(sink_);
    return *app_;
  }
  Reply install() { return app().dispatcher().call_sync("server_install", Json::object()); }
  // The reply is turned into the order-keeping JSON type after a strict parse, so malformed output
  // would fail here.
  OJson status() {
    Reply r = app().dispatcher().call_sync("server_install_status", Json::object());
    EXPECT_TRUE(r.ok) << r.text;
    return to_ordered(parse_strict(r.text));
  }

  // An older installation and things that are not part of any installation.
  void seed_old_installation() {
    // The names lie on both sides of what an install removes: llama-b100, b100, b and bin belong
    // to an old installation, while bx1 and llama look similar but must stay.
    write_text(data() / "llama-b100" / "llama-server", "#!old server");
    write_text(data() / "llama-b100" / "libggml.so", "old lib");
    write_text(data() / "b100" / "x", "old");
    write_text(data() / "b" / "x", "old");
    write_text(data() / "bin" / "llama-server", "#!older server");
    write_text(data() / "bx1" / "keep", "mine");
    write_text(data() / "llama" / "keep", "mine");
    write_text(data() / "models" / "model.gguf", "GGUF");
    write_text(data() / "llama-server.log", "log");
    write_text(data() / "server-config.json", "{}");
    write_text(outside() / "precious", "outside the data folder");
    // Removing old folders must delete this link itself; following it would destroy the precious
    // file outside.
    fs::create_directory_symlink(outside(), data() / "llama-link");
  }

  // app_ comes last so that it is destroyed first, while the sink it refers to, the fake server
  // and the home still exist.
  TempHome home_;
  FakeGitHub github_;
  RecordingSink sink_;
  std::unique_ptr<App> app_;
};

TEST_F(ServerInstallTest, InstallsTheLatestReleaseInPlaceOfTheOldOne) {
  seed_old_installation();
  const std::string archive = test::make_tar_gz(release_entries(kTag));
  github_.publish(kTag, archive);

  Reply reply = install();
  ASSERT_TRUE(reply.ok) << reply.text;
  const fs::path server = data() / ("llama-" + kTag) / "llama-server";
  // The answer is the server's path as a JSON string, quotes included.
  EXPECT_EQ(reply.text, dump_compact(OJson(server.string())));

  // The record, the release download (answered with a redirect to another port), the asset; each with
  // the product's user agent.
  const std::vector<std::string> expected_requests = {
      "/repos/ggml-org/llama.cpp/releases/latest UA=Kestrune-LLM/0.1.0",
      "/ggml-org/llama.cpp/releases/download/b4567/" + kAsset + " UA=Kestrune-LLM/0.1.0",
      "/assets/b4567/" + kAsset + " UA=Kestrune-LLM/0.1.0",
  };
  EXPECT_EQ(github_.requests(), expected_requests);

  // Steps and one event per received chunk, the last one showing the whole download at 90.
  auto events = sink_.lines();
  // Two opening steps, at least one download event and two closing steps make five.
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[0], R"(install-progress {"status":"Determining platform...","percent":5})");
  EXPECT_EQ(events[1], R"(install-progress {"status":"Downloading llama-server...","percent":10})");
  EXPECT_EQ(events[events.size() - 2], R"(install-progress {"status":"Installing...","percent":90})");
  EXPECT_EQ(events.back(), R"(install-progress {"status":"Installation complete!","percent":100})");
  auto payloads = sink_.payloads("install-progress");
  const InstallProgress whole = download_progress(archive.size(), archive.size());
  // The last two events are the closing steps, so the third from the end is the final download
  // event, and it must show all bytes received.
  EXPECT_EQ(payloads[payloads.size() - 3], whole.to_json());
  std::uint32_t last = 10;
  // Walks the download events only, between the two opening and the two closing steps. Writing i +
  // 2 < size avoids the unsigned wrap-around that size - 2 would risk on a short list. The
  // percentage may stand still but never fall, starting from the 10 of the opening step.
  for (std::size_t i = 2; i + 2 < payloads.size(); ++i) {
    EXPECT_EQ(payloads[i]["status"].get<std::string>().rfind("Downloading... ", 0), 0u) << events[i];
    EXPECT_GE(payloads[i]["percent"].get<std::uint32_t>(), last) << events[i];
    last = payloads[i]["percent"].get<std::uint32_t>();
  }

  // The new installation: executable 0755, set-id bits dropped, links kept, times restored.
  EXPECT_EQ(test::read_text(server), "#!new server b4567");
  EXPECT_EQ(mode_of(server), 0755u);
  EXPECT_EQ(mode_of(server.parent_path() / "llama-cli"), 0755u);
  EXPECT_EQ(mode_of(server.parent_path() / "shared"), 0775u);
  EXPECT_EQ(fs::read_symlink(server.parent_path() / "libggml.so"), "libggml.so.0.1");
  // Read through the link, so this checks both that the link works and that the library's bytes
  // are intact.
  EXPECT_EQ(test::read_text(server.parent_path() / "libggml.so"), noise(300 * 1024, 7));
  struct stat st {};
  ASSERT_EQ(::stat((server.parent_path() / "shared" / "LICENSE").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000000);

  // The old installation's folders are gone (a linked one as a link only); everything else stays.
  for (const char* gone : {"llama-b100", "b100", "b", "bin", "llama-link", ".kestrune-install-staging",
                           ".kestrune-install-previous"}) {
    // symlink_status looks at the link itself; a plain exists would follow llama-link and answer
    // for its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data() / gone))) << gone;
  }
  EXPECT_EQ(test::read_text(data() / "bx1" / "keep"), "mine");
  EXPECT_EQ(test::read_text(data() / "llama" / "keep"), "mine");
  EXPECT_EQ(test::read_text(data() / "models" / "model.gguf"), "GGUF");
  EXPECT_EQ(test::read_text(data() / "llama-server.log"), "log");
  EXPECT_EQ(test::read_text(outside() / "precious"), "outside the data folder");

  // The answer is where start and status look.
  EXPECT_EQ(local_server_path(), server);
  OJson s = status();
  EXPECT_EQ(s["installed"], true);
  EXPECT_EQ(s["local_path"], server.string());
}

TEST_F(ServerInstallTest, WithoutAnnouncedLengthNoDownloadProgressIsSent) {
  github_.publish(kTag, test::make_tar_gz(release_entries(kTag)));
  FakeRelease r = github_.release();
  // Without a total there is nothing to compute a percentage from, so the events go straight from
  // 10 to 90.
  r.announce_length = false;
  github_.set(r);

  Reply reply = install();
  ASSERT_TRUE(reply.ok) << reply.text;
  const std::vector<std::string> expected = {
      R"(install-progress {"status":"Determining platform...","percent":5})",
      R"(install-progress {"status":"Downloading llama-server...","percent":10})",
      R"(install-progress {"status":"Installing...","percent":90})",
      R"(install-progress {"status":"Installation complete!","percent":100})",
  };
  EXPECT_EQ(sink_.lines(), expected);
  EXPECT_EQ(mode_of(data() / "llama-b4567" / "llama-server"), 0755u);
}

TEST_F(ServerInstallTest, ReleaseEntriesNeverLandInTheModelsFolderOrTheUsersFiles) {
  write_text(data() / "models" / "model.gguf", "GGUF");
  write_text(data() / "mcp_servers.json", "[]");
  auto entries = release_entries(kTag);
  // These entries lie beside the release's top folder under names the user's own files have. They
  // are skipped and the install still succeeds, unlike paths that climb out of the folder, which
  // make it fail.
  entries.push_back(test::tar_file("models/model.gguf", "overwritten"));
  entries.push_back(test::tar_file("models/extra.gguf", "extra"));
  entries.push_back(test::tar_file("mcp_servers.json", "overwritten"));
  entries.push_back(test::tar_file("server-config.json", "{\"port\": 1}"));
  entries.push_back(test::tar_file("chat.db-journal", "junk"));
  github_.publish(kTag, test::make_tar_gz(entries));

  Reply reply = install();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(test::read_text(data() / "models" / "model.gguf"), "GGUF");
  EXPECT_FALSE(fs::exists(data() / "models" / "extra.gguf"));
  EXPECT_EQ(test::read_text(data() / "mcp_servers.json"), "[]");
  EXPECT_FALSE(fs::exists(data() / "server-config.json"));
  EXPECT_FALSE(fs::exists(data() / "chat.db-journal"));
}

TEST_F(ServerInstallTest, ConcurrentInstallsRunOneAfterTheOther) {
  github_.publish(kTag, test::make_tar_gz(release_entries(kTag)));
  // The first download holds on until the second install has asked for the release record, which it
  // can only do when installs are not serialised; otherwise it gives up waiting and goes on.
  std::mutex m;
  std::condition_variable cv;
  bool first = true;
  // Only the first asset request waits; first is guarded by m because requests may arrive on
  // different server threads. Nothing notifies cv, so the condition is tested at the start and
  // again when the 1500 ms are over. With installs running in turn it stays false, and its result
  // is not used.
  github_.on_asset_request([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!first) return;
    first = false;
    cv.wait_for(lock, std::chrono::milliseconds(1500), [&] {
      int records = 0;
      // rfind with position 0 tests for a prefix, and the comparison adds 1 for each request for a
      // release record.
      for (const auto& r : github_.requests()) records += r.rfind("/repos/", 0) == 0;
      return records >= 2;
    });
  });
  app();  // built before the two callers share it
  auto a = std::async(std::launch::async, [&] { return install(); });
  auto b = std::async(std::launch::async, [&] { return install(); });
  Reply ra = a.get();
  Reply rb = b.get();
  ASSERT_TRUE(ra.ok) << ra.text;
  ASSERT_TRUE(rb.ok) << rb.text;
  // Both install the same tag, so the second run replaces the first one's folder and answers with
  // the same path.
  EXPECT_EQ(ra.text, rb.text);
  EXPECT_EQ(github_.max_parallel_asset_requests(), 1);

  // Two whole runs, one after the other.
  std::vector<std::uint32_t> percents;
  for (const auto& p : sink_.payloads("install-progress")) {
    auto percent = p["percent"].get<std::uint32_t>();
    // 5 marks the start of a run and 100 its end, and download events stay between 10 and 90.
    // Overlapping runs would give an order such as 5, 5, 100, 100.
    if (percent == 5 || percent == 100) percents.push_back(percent);
  }
  EXPECT_EQ(percents, (std::vector<std::uint32_t>{5, 100, 5, 100}));
  EXPECT_EQ(mode_of(data() / "llama-b4567" / "llama-server"), 0755u);
}

// Every failure: the answer, and the data folder (and everything outside it) exactly as before.
TEST(ServerInstallFailureTest, FailuresLeaveTheDataFolderAsItWas) {
  TempHome scratch;
  const std::string good = test::make_tar_gz(release_entries(kTag));
  const std::string top = "llama-" + kTag + "/";
  // Appends the entries to a complete good release, so only the extra ones can cause the failure,
  // and they come after files that have already been unpacked.
  auto with = [&](std::vector<TarEntry> extra) {
    auto entries = release_entries(kTag);
    entries.insert(entries.end(), extra.begin(), extra.end());
    return test::make_tar_gz(entries);
  };
  // The record gets the digest of the very archive served, so the digest check passes and the
  // failure has to come from unpacking or from the search for the server. The archive is captured
  // by value because the returned function outlives the parameter.
  auto serve = [&](std::string archive) {
    return [archive](FakeRelease& r) {
      r.archive = archive;
      r.record = test::release_record(kTag, sha256_hex(archive));
    };
  };
  const std::string abs_outside = (scratch.path() / "outside").string();
  const TarEntry fifo{top + "pipe", TarEntry::Type::Fifo, {}, 0644, {}};

  struct Case {
    const char* name;
    std::function<void(FakeRelease&)> change;
    std::string expected;  // the whole answer, or its beginning when it ends with "..."
    // 0 when the install has to stop at the release record, 1 when it gets as far as the download.
    int asset_requests;
  };
  // The cases follow the steps of an install: the release record, the download, the digest, the
  // unpacking and the search for llama-server. That search accepts the program neither two folders
  // deep, nor in a folder named like a user's file, nor behind a link that leads elsewhere.
  const std::vector<Case> cases = {
      {"no tag", [](FakeRelease& r) { r.record = R"({"name":"b4567","assets":[]})"; },
       "Could not find tag_name in release", 0},
      {"tag not a text", [](FakeRelease& r) { r.record = R"({"tag_name":4567})"; },
       "Could not find tag_name in release", 0},
      {"error answer", [](FakeRelease& r) {
         // The error body is valid JSON without a tag, so the answer is the same as for a record
         // that lacks one.
         r.record_status = 403;
         r.record = R"({"message":"API rate limit exceeded"})";
       },
       "Could not find tag_name in release", 0},
      {"record not JSON", [](FakeRelease& r) { r.record = "<html>busy</html>"; }, "Failed to parse release info: ...", 0},
      {"GitHub unreachable", [](FakeRelease&) { ::setenv("KESTRUNE_GITHUB_API_URL", "http://127.0.0.1:1", 1); },
       "Failed to fetch latest release info: ...", 0},
      {"asset missing", [](FakeRelease& r) { r.asset_status = 404; }, "Download failed with status: 404 Not Found", 1},
      {"server error", [](FakeRelease& r) { r.asset_status = 502; }, "Download failed with status: 502 Bad Gateway", 1},
      {"body cut short", [](FakeRelease& r) { r.truncate = true; }, "Download error: ...", 1},
      {"digest mismatch", [&](FakeRelease& r) { r.record = test::release_record(kTag, std::string(64, 'a')); },
       "SHA-256 digest mismatch for " + kAsset + ": expected " + std::string(64, 'a') + ", got " + sha256_hex(good), 1},
      {"no digest", [](FakeRelease& r) { r.record = test::release_record(kTag, ""); },
       "No SHA-256 digest is published for " + kAsset, 1},
      {"not gzip", serve("this is not an archive"), "Failed to extract tar.gz: ...", 1},
      {"gzip cut short", serve(good.substr(0, good.size() / 2)), "Failed to extract tar.gz: ...", 1},
      {"no llama-server", serve(test::make_tar_gz({test::tar_file(top + "README.md", "hi")})),
       "No llama-server found in the release archive " + kAsset, 1},
      {"only deep llama-server", serve(test::make_tar_gz({test::tar_file("build/bin/llama-server", "x")})),
       "No llama-server found in the release archive " + kAsset, 1},
      {"llama-server only in a folder named like the user's files",
       serve(test::make_tar_gz({test::tar_file("chat.db/llama-server", "x")})),
       "No llama-server found in the release archive " + kAsset, 1},
      {"parent path", serve(with({test::tar_file("../escaped", "x")})), "Failed to extract tar.gz: ...", 1},
      {"parent inside path", serve(with({test::tar_file(top + "../../escaped", "x")})),
       "Failed to extract tar.gz: ...", 1},
      {"absolute path", serve(with({test::tar_file(abs_outside + "/escaped", "x")})),
       "Failed to extract tar.gz: refusing the absolute path ...", 1},
      {"write through absolute link",
       serve(with({test::tar_symlink(top + "out", abs_outside), test::tar_file(top + "out/escaped", "x")})),
       "Failed to extract tar.gz: refusing to write through the symbolic link llama-b4567/out", 1},
      {"write through relative link",
       serve(with({test::tar_symlink(top + "up", "../../../outside"), test::tar_file(top + "up/escaped", "x")})),
       "Failed to extract tar.gz: refusing to write through the symbolic link llama-b4567/up", 1},
      {"top folder is a link",
       serve(test::make_tar_gz({test::tar_symlink("llama-b4567", abs_outside),
                                test::tar_file("llama-b4567/llama-server", "x")})),
       "Failed to extract tar.gz: refusing to write through the symbolic link llama-b4567", 1},
      {"hard link outside", serve(with({test::tar_hardlink(top + "hard", abs_outside + "/precious")})),
       "Failed to extract tar.gz: refusing the absolute path ...", 1},
      {"hard link climbing", serve(with({test::tar_hardlink(top + "hard", "../outside/precious")})),
       "Failed to extract tar.gz: ...", 1},
      {"server behind a link to elsewhere",
       serve(test::make_tar_gz({test::tar_symlink("llama-b4567", abs_outside)})),
       "No llama-server found in the release archive " + kAsset, 1},
      {"special file", serve(with({fifo})), "Failed to extract tar.gz: refusing the special file llama-b4567/pipe", 1},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    FakeGitHub github;
    RecordingSink sink;
    const fs::path dir = home.data_dir();
    write_text(dir / "llama-b100" / "llama-server", "#!old server");
    write_text(dir / "bin" / "llama-server", "#!older server");
    write_text(dir / "models" / "model.gguf", "GGUF");
    write_text(dir / "server-config.json", "{}");
    write_text(scratch.path() / "outside" / "precious", "outside the data folder");
    // A server that really exists where the links in the archives point, so an install that
    // followed such a link would find it and wrongly succeed.
    write_text(scratch.path() / "outside" / "llama-server", "not ours");
    github.publish(kTag, good);
    FakeRelease r = github.release();
    // Runs after the fake server is set up, so the case that sets KESTRUNE_GITHUB_API_URL has the
    // last word on the address.
    c.change(r);
    github.set(r);
    Reply reply;
    {
      App app(sink);  // start-up writes its own files first
      const auto before = snapshot(home.path());
      const auto outside_before = snapshot(scratch.path());
      reply = app.dispatcher().call_sync("server_install", Json::object());
      // The whole home is compared and not just the old server, so a forgotten staging folder or a
      // half-written file would also show.
      EXPECT_EQ(snapshot(home.path()), before);
      EXPECT_EQ(snapshot(scratch.path()), outside_before);
    }
    EXPECT_FALSE(reply.ok);
    // A text ending in "..." is matched as a beginning, for messages whose tail comes from a
    // library. "Download error: ..." requires the 16 characters "Download error: " and, through
    // EXPECT_GT, at least one more character of detail.
    if (c.expected.size() > 3 && c.expected.compare(c.expected.size() - 3, 3, "...") == 0) {
      std::string prefix = c.expected.substr(0, c.expected.size() - 3);
      EXPECT_EQ(reply.text.substr(0, prefix.size()), prefix) << reply.text;
      EXPECT_GT(reply.text.size(), prefix.size());
    } else {
      EXPECT_EQ(reply.text, c.expected);
    }
    EXPECT_EQ(github.asset_requests(), c.asset_requests);
    // The old installation must still be the one that is found, with llama-b100 preferred to bin.
    EXPECT_EQ(local_server_path(), dir / "llama-b100" / "llama-server");
    auto events = sink.lines();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), R"(install-progress {"status":"Determining platform...","percent":5})");
    // The first step is announced even when the install fails, but the closing step must not be.
    EXPECT_NE(events.back(), R"(install-progress {"status":"Installation complete!","percent":100})");
  }
}

TEST(ServerInstallFailureTest, DataFolderThatCannotBeCreated) {
  TempHome home;
  NullEventSink sink;
  App app(sink);
  // The App is built first, while HOME is still usable, so only the install meets the bad folder.
  // HOME then names a regular file, and creating a folder below it fails with error 20.
  write_text(home.path() / "file", "x");
  ::setenv("HOME", (home.path() / "file").c_str(), 1);  // TempHome puts the old value back
  Reply reply = app.dispatcher().call_sync("server_install", Json::object());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "Failed to create .kestrune directory: Not a directory (os error 20)");
}

// Checks the address and digest taken from a release record without downloading the asset.
TEST(ResolveDownloadUrlTest, AddressAndPublishedDigest) {
  const std::string hex(64, 'c');
  struct Case {
    const char* name;
    Json record;
    std::string url_tail;  // after the download base address
    std::optional<std::string> sha256;
  };
  auto asset = [](const std::string& name, Json digest) { return Json{{"name", name}, {"digest", digest}}; };
  // The digest counts only if it belongs to the wanted asset and is "sha256:" with 64 hex digits;
  // capitals are turned into small letters. Otherwise it stays empty. The tag is escaped as a
  // single path segment: in "b 1/../x" the space becomes %20 and each slash %2F, so its dots
  // cannot climb to another folder of the address.
  const std::vector<Case> cases = {
      {"plain tag", {{"tag_name", "b4567"}, {"assets", {asset(kAsset, "sha256:" + hex)}}},
       "/ggml-org/llama.cpp/releases/download/b4567/" + kAsset, hex},
      {"upper-case digest", {{"tag_name", "b4567"}, {"assets", {asset(kAsset, "sha256:" + std::string(64, 'C'))}}},
       "/ggml-org/llama.cpp/releases/download/b4567/" + kAsset, hex},
      {"tag escaped in the address", {{"tag_name", "b 1/../x"}, {"assets", Json::array()}},
       "/ggml-org/llama.cpp/releases/download/b%201%2F..%2Fx/llama-b%201%2F..%2Fx-bin-ubuntu-x64.tar.gz", std::nullopt},
      {"digest of another asset only",
       {{"tag_name", "b4567"}, {"assets", {asset("llama-b4567-bin-macos-arm64.tar.gz", "sha256:" + hex)}}},
       "/ggml-org/llama.cpp/releases/download/b4567/" + kAsset, std::nullopt},
      {"another kind of digest", {{"tag_name", "b4567"}, {"assets", {asset(kAsset, "md5:" + std::string(32, 'c'))}}},
       "/ggml-org/llama.cpp/releases/download/b4567/" + kAsset, std::nullopt},
      {"digest too short", {{"tag_name", "b4567"}, {"assets", {asset(kAsset, "sha256:" + std::string(63, 'c'))}}},
       "/ggml-org/llama.cpp/releases/download/b4567/" + kAsset, std::nullopt},
      {"digest not hex", {{"tag_name", "b4567"}, {"assets", {asset(kAsset, "sha256:" + std::string(64, 'g'))}}},
       "/ggml-org/llama.cpp/releases/download/b4567/" + kAsset, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGitHub github;
    FakeRelease r;
    r.record = c.record.dump();
    github.set(r);
    HttpClient client;
    ReleaseAsset found = resolve_download_url(client);
    EXPECT_EQ(found.url, std::string(std::getenv("KESTRUNE_GITHUB_URL")) + c.url_tail);
    EXPECT_EQ(found.sha256, c.sha256);
  }
}

TEST(InstallProgressTest, DownloadFigures) {
  struct Case {
    std::uint64_t received, total;
    const char* status;
    std::uint32_t percent;
  };
  const std::uint64_t gib = 1ull << 30;
  // The download fills the range from 10 to 90: 10 plus 80 times the received share, cut to a
  // whole number and capped at 90. 60 of 64 GiB gives 10 + 75 = 85. 1048575 of 10485760 bytes
  // gives 17.99..., shown as 17, while the size is rounded and shown as 1.0 MB. One MB is 1048576
  // bytes here. The GiB cases need 64-bit arithmetic, as 6 GiB does not fit in 32 bits.
  const Case cases[] = {
      {5242880, 10485760, "Downloading... 5.0 / 10.0 MB", 50},
      {0, 10485760, "Downloading... 0.0 / 10.0 MB", 10},
      {10485760, 10485760, "Downloading... 10.0 / 10.0 MB", 90},
      {10485761, 10485760, "Downloading... 10.0 / 10.0 MB", 90},
      {20971520, 10485760, "Downloading... 20.0 / 10.0 MB", 90},
      {1048575, 10485760, "Downloading... 1.0 / 10.0 MB", 17},
      {3 * gib, 6 * gib, "Downloading... 3072.0 / 6144.0 MB", 50},
      {60 * gib, 64 * gib, "Downloading... 61440.0 / 65536.0 MB", 85},
  };
  for (const auto& c : cases) {
    auto p = download_progress(c.received, c.total);
    EXPECT_EQ(p.status, c.status) << c.received << " of " << c.total;
    EXPECT_EQ(p.percent, c.percent) << c.received << " of " << c.total;
  }
  EXPECT_EQ(dump_compact(download_progress(5242880, 10485760).to_json()),
            R"({"status":"Downloading... 5.0 / 10.0 MB","percent":50})");
}

// Installed depends on the files alone and running on the answer of /health, so the two are varied
// separately.
TEST(ServerInstallStatusTest, InstalledAndRunning) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> layout;
    int health;  // 0: nothing listens
    bool installed;
    bool running;
  };
  // A 503 from /health means the server is up but still loading, which counts as not running. The
  // last case shows that the path only has to exist: a folder named llama-server is reported as
  // installed.
  const std::vector<Case> cases = {
      {"no data folder", [](const fs::path&) {}, 0, false, false},
      {"installed, healthy", [](const fs::path& d) { write_text(d / "llama-b1" / "llama-server", "x"); }, 200, true, true},
      {"installed, loading", [](const fs::path& d) { write_text(d / "llama-b1" / "llama-server", "x"); }, 503, true, false},
      {"a folder named llama-server", [](const fs::path& d) { fs::create_directories(d / "llama-server"); }, 0, true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    test::LocalHttpServer health;
    health.server().Get("/health", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.health;
      res.set_content("{}", "application/json");
    });
    // The port must be in the file before the App is built, because the App does not read the file
    // again later. With health 0 no server is started and no file is written, so the default port
    // applies and the test counts on nothing listening there.
    if (c.health) {
      write_text(home.data_dir() / "server-config.json", "{\"port\": " + std::to_string(health.start()) + "}");
    }
    c.layout(home.data_dir());
    NullEventSink sink;
    App app(sink);
    Reply r = app.dispatcher().call_sync("server_install_status", Json::object());
    ASSERT_TRUE(r.ok) << r.text;
    OJson expected = OJson::object();
    expected["installed"] = c.installed;
    // local_path is an explicit null and not a missing key when nothing is installed.
    expected["local_path"] = c.installed ? OJson(local_server_path().string()) : OJson(nullptr);
    expected["running"] = c.running;
    EXPECT_EQ(r.text, dump_compact(expected));
  }
}

}  // namespace
}  // namespace kestrune
