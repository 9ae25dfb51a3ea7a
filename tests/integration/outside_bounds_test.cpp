// Every outside service that stops answering, goes quiet in the middle of a body, trickles, or sends more
// than its cap: the command ends with an error naming the peer, and the connection (with the worker that
// held it) is let go. The stall limit is 1 s here, the lowest rate's window 2 s.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "installer/installer.h"
#include "lib/core/app.h"
#include "mcp_registry/mcp_registry.h"
#include "platform/http.h"
#include "server/paths.h"
#include "server/state.h"
#include "support/fake_github.h"
#include "support/fake_mcp_registry.h"
#include "support/http_server.h"
#include "support/recording_sink.h"
#include "support/scoped_env.h"
#include "support/tar_gz.h"
#include "support/temp_home.h"
#include "support/unruly_peer.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::UnrulyPeer;
using Mode = UnrulyPeer::Mode;

constexpr const char* kStalled = " did not answer for 1 s";
constexpr const char* kOverCap = " answered with more than 8 MiB";
constexpr const char* kLate = " did not send its whole answer within 2 s";
constexpr const char* kSlow = " sent <rate>/s over 2 s, below the lowest rate of 1 KiB/s";

// Equal, a "<rate>" in `expected` standing for any number of bytes.
bool same_error(const std::string& actual, const std::string& expected) {
  const auto at = expected.find("<rate>");
  if (at == std::string::npos) return actual == expected;
  const std::string before = expected.substr(0, at), after = expected.substr(at + 6);
  if (actual.size() < before.size() + after.size() || actual.compare(0, before.size(), before) != 0 ||
      actual.compare(actual.size() - after.size(), after.size(), after) != 0) {
    return false;
  }
  const std::string rate = actual.substr(before.size(), actual.size() - before.size() - after.size());
  const auto digits = rate.find_first_not_of("0123456789");
  return digits > 0 && digits != std::string::npos && rate.substr(digits) == " bytes";
}

class OutsideBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    set_outside_stall_limit_for_tests(1s);
    set_outside_rate_window_for_tests(2s);
    app_ = std::make_unique<App>(sink_);
  }
  void TearDown() override {
    app_.reset();
    set_outside_stall_limit_for_tests(0s);
    set_outside_answer_limit_for_tests(0s);
    set_outside_rate_window_for_tests(0s);
  }
  Reply call(const std::string& name, Json args = Json::object()) { return app_->dispatcher().call_sync(name, args); }
  void use_local_server(const std::string& url) {
    ServerConfig config = app_->server().config();
    config.port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    ASSERT_EQ(app_->server().set_config(config), std::nullopt);
  }

  test::TempHome home_;
  test::RecordingSink sink_;
  std::unique_ptr<App> app_;
};

Json completion_args() {
  return {{"messages", Json::array({Json{{"role", "user"}, {"content", "hi"}}})},
          {"temperature", nullptr},
          {"maxTokens", nullptr}};
}

TEST_F(OutsideBounds, EveryServiceThatMisbehavesEndsItsCommandWithAnErrorNamingIt) {
  // Points one service at the misbehaving peer for the life of the returned guard.
  using Point = std::function<std::shared_ptr<void>(const std::string& peer_url)>;
  auto env = [](const char* name) -> Point {
    return [name](const std::string& url) { return std::make_shared<ScopedEnv>(name, url); };
  };
  // The release record comes from a GitHub that works; only the archive's download reaches the peer.
  struct ArchiveHost {
    explicit ArchiveHost(const std::string& url) : download("KESTRUNE_GITHUB_URL", url) {
      github.publish("b1", test::make_tar_gz({test::tar_file("llama-b1/llama-server", "#!server", 0755)}));
    }
    test::FakeGitHub github;
    ScopedEnv download;  // set after the fake's own addresses, and restored before them
  };
  Point archive_host = [](const std::string& url) { return std::make_shared<ArchiveHost>(url); };
  Point local_server = [this](const std::string& url) {
    use_local_server(url);
    return std::shared_ptr<void>();
  };

  struct Service {
    const char* what;
    Point point;
    std::string command;
    Json args;
    // The error for each way of misbehaving; a way left out is not tried.
    std::map<Mode, std::string> errors;
  };
  const std::string hub = std::string("the Hugging Face hub");
  const std::string registry = std::string("the MCP registry");
  const std::vector<Service> services = {
      {"hub search", env("KESTRUNE_HF_URL"), "registry_search", {{"query", "x"}, {"offset", 0}},
       {{Mode::Silent, "Failed to fetch HuggingFace models: " + hub + kStalled},
        {Mode::StallsMidBody, "Failed to fetch HuggingFace models: " + hub + kStalled},
        {Mode::Endless, "Failed to fetch HuggingFace models: " + hub + kOverCap},
        {Mode::HugeAnnounced, "Failed to fetch HuggingFace models: " + hub + kOverCap},
        {Mode::Trickles, "Failed to fetch HuggingFace models: " + hub + kLate}}},
      {"hub file listing", env("KESTRUNE_HF_URL"), "registry_model_tags", {{"name", "org/repo"}},
       {{Mode::Silent, "Failed to fetch model files: " + hub + kStalled},
        {Mode::StallsMidBody, "Failed to fetch model files: " + hub + kStalled},
        {Mode::Endless, "Failed to fetch model files: " + hub + kOverCap},
        {Mode::Trickles, "Failed to fetch model files: " + hub + kLate}}},
      {"model download", env("KESTRUNE_HF_URL"), "download_model", {{"repoId", "org/repo"}, {"filename", "m.gguf"}},
       {{Mode::Trickles, "Download error: " + hub + kSlow}}},
      {"release record", env("KESTRUNE_GITHUB_API_URL"), "server_install", Json::object(),
       {{Mode::Silent, "Failed to fetch latest release info: GitHub did not answer for 1 s"},
        {Mode::StallsMidBody, "Failed to fetch latest release info: GitHub did not answer for 1 s"},
        {Mode::Endless, "Failed to fetch latest release info: GitHub answered with more than 8 MiB"},
        {Mode::Trickles, "Failed to fetch latest release info: GitHub" + std::string(kLate)}}},
      // An endless archive is cut at 1 GiB, too much to send here; its cap is met through the announced length.
      {"release archive", archive_host, "server_install", Json::object(),
       {{Mode::Silent, "Download failed: GitHub did not answer for 1 s"},
        {Mode::StallsMidBody, "Download error: GitHub did not answer for 1 s"},
        {Mode::HugeAnnounced, "Download failed: GitHub answered with more than 1 GiB"},
        {Mode::Trickles, "Download error: GitHub" + std::string(kSlow)}}},
      {"registry search", env("KESTRUNE_MCP_REGISTRY_URL"), "mcp_registry_search",
       {{"query", ""}, {"transportFilter", "all"}},
       {{Mode::Silent, "Failed to fetch MCP registry: " + registry + kStalled},
        {Mode::StallsMidBody, "Failed to fetch MCP registry: " + registry + kStalled},
        {Mode::Endless, "Failed to fetch MCP registry: " + registry + kOverCap},
        {Mode::Trickles, "Failed to fetch MCP registry: " + registry + kLate}}},
      {"registry browse", env("KESTRUNE_MCP_REGISTRY_URL"), "mcp_registry_browse", {{"cursor", ""}},
       {{Mode::Silent, "Failed to fetch MCP registry: " + registry + kStalled},
        {Mode::HugeAnnounced, "Failed to fetch MCP registry: " + registry + kOverCap}}},
      // Optimize and conversation titles: the local server, which answers /health no more than the rest.
      {"one-shot completion", local_server, "server_complete", completion_args(),
       {{Mode::Silent, "Completion request failed: <peer>" + std::string(kStalled)},
        {Mode::StallsMidBody, "<peer>" + std::string(kStalled)},
        {Mode::Endless, "<peer>" + std::string(kOverCap)},
        {Mode::HugeAnnounced, "Completion request failed: <peer>" + std::string(kOverCap)},
        {Mode::Trickles, "<peer>" + std::string(kSlow)}}},
  };

  for (const auto& service : services) {
    for (const auto& [mode, expected] : service.errors) {
      SCOPED_TRACE(std::string(service.what) + ", way " + std::to_string(static_cast<int>(mode)));
      // A trickle comes well within any stall limit: a long one here, so that a busy machine's pause in
      // the peer is not taken for a stall; small answers then end by their whole-answer limit.
      const bool trickle = mode == Mode::Trickles;
      set_outside_stall_limit_for_tests(trickle ? 0s : 1s);
      set_outside_answer_limit_for_tests(trickle ? 2s : 0s);
      UnrulyPeer peer(mode);
      auto pointed = service.point(peer.url());
      Reply reply = call(service.command, service.args);
      std::string error = expected;
      if (auto at = error.find("<peer>"); at != std::string::npos) {
        error.replace(at, 6, "the server at localhost:" + peer.url().substr(peer.url().rfind(':') + 1));
      }
      EXPECT_FALSE(reply.ok);
      EXPECT_TRUE(same_error(reply.text, error)) << reply.text << "\n expected: " << error;
      EXPECT_TRUE(peer.wait_all_closed(1, 10s)) << "the client let go of the connection";
    }
  }
  // A failed install let go of its lock: an install against a working GitHub goes through.
  set_outside_stall_limit_for_tests(1s);
  set_outside_answer_limit_for_tests(0s);
  test::FakeGitHub github;
  github.publish("b2", test::make_tar_gz({test::tar_file("llama-b2/llama-server", "#!server", 0755)}));
  Reply installed = call("server_install");
  EXPECT_TRUE(installed.ok) << installed.text;
}

TEST_F(OutsideBounds, ManySearchesAgainstAHubThatNeverAnswersAllEnd) {
  UnrulyPeer peer(Mode::Silent);
  ScopedEnv hub("KESTRUNE_HF_URL", peer.url());
  std::vector<std::future<Reply>> searches;
  for (int i = 0; i < 20; ++i) {
    searches.push_back(std::async(std::launch::async, [this, i] {
      return call("registry_search", {{"query", "q" + std::to_string(i)}, {"offset", 0}});
    }));
  }
  for (auto& s : searches) {
    Reply r = s.get();
    EXPECT_EQ(r.text, "Failed to fetch HuggingFace models: the Hugging Face hub did not answer for 1 s");
  }
  EXPECT_TRUE(peer.wait_all_closed(20, 10s));
  EXPECT_EQ(peer.accepted(), 20);
}

TEST_F(OutsideBounds, ASlowButSteadyDownloadFinishesPastTheWholeAnswerLimit) {
  // The file takes some 2 s at 10 KiB/s: longer than a small answer may take, faster than the lowest rate.
  set_outside_stall_limit_for_tests(0s);
  set_outside_answer_limit_for_tests(1s);
  UnrulyPeer peer(Mode::Paced);
  ScopedEnv hub("KESTRUNE_HF_URL", peer.url());
  Reply reply = call("download_model", {{"repoId", "org/repo"}, {"filename", "slow.gguf"}});
  EXPECT_TRUE(reply.ok) << reply.text;
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(models_dir() / "slow.gguf", ec), UnrulyPeer::kPacedBytes);
}

TEST_F(OutsideBounds, SearchesHeldByATricklingHubLeaveTheStoreAndTheServerStateAnswering) {
  // The default limits, so the searches stay held while the test looks.
  set_outside_stall_limit_for_tests(0s);
  auto peer = std::make_unique<UnrulyPeer>(Mode::Trickles);
  ScopedEnv hub("KESTRUNE_HF_URL", peer->url());
  const std::size_t held = kPeerPoolLimits.threads;
  const std::size_t waiting = kPeerPoolLimits.queued;
  const std::size_t refused = 40;
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<Reply> replies;
  for (std::size_t i = 0; i < held + waiting + refused; ++i) {
    app_->dispatcher().call("registry_search", {{"query", "q" + std::to_string(i)}, {"offset", 0}}, [&](Reply r) {
      std::lock_guard lock(mutex);
      replies.push_back(std::move(r));
      answered.notify_all();
    });
  }
  {
    // Past the bound and its queue, a search is refused at once.
    std::lock_guard lock(mutex);
    ASSERT_EQ(replies.size(), refused);
    for (const auto& r : replies) EXPECT_EQ(r.text, "Too many requests to the Hugging Face hub are waiting; try again");
  }
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (peer->accepted() < static_cast<int>(held) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(peer->accepted(), static_cast<int>(held));

  Reply conversations = call("list_conversations");
  EXPECT_TRUE(conversations.ok) << conversations.text;
  EXPECT_EQ(conversations.text, "[]");
  Reply health = call("server_health");
  EXPECT_TRUE(health.ok) << health.text;
  // Both answered while every search was still held, and no more searches than the bound reached the hub.
  EXPECT_EQ(peer->accepted(), static_cast<int>(held));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(replies.size(), refused);
  }

  // The hub goes away: the held searches and the waiting ones all end.
  peer.reset();
  std::unique_lock lock(mutex);
  EXPECT_TRUE(answered.wait_for(lock, 120s, [&] { return replies.size() == held + waiting + refused; }));
}

TEST_F(OutsideBounds, AWorkingLocalServerIsWaitedForPastTheStallLimit) {
  // The answer is computed whole and sent after 3 s of silence; meanwhile /health answers at once. The
  // silence is longer than the lowest rate's window, which counts only from the answer's first byte.
  test::LocalHttpServer server;
  server.server().Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  server.server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(3s);
    res.set_content(R"({"choices":[{"message":{"content":"Rewritten"}}]})", "application/json");
  });
  server.start();
  use_local_server(server.url());
  Reply reply = call("server_complete", completion_args());
  EXPECT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "\"Rewritten\"");
}

// A registry page of 50 servers naming 200 npm packages each.
Json crowded_page() {
  Json servers = Json::array();
  for (int s = 0; s < 50; ++s) {
    Json packages = Json::array();
    for (int p = 0; p < 200; ++p) {
      packages.push_back({{"registryType", "npm"},
                          {"identifier", "pkg-" + std::to_string(s) + "-" + std::to_string(p)},
                          {"transport", {{"type", "stdio"}}}});
    }
    servers.push_back({{"server", {{"name", "io.test/s" + std::to_string(s)}, {"version", "1.0.0"}, {"packages", packages}}}});
  }
  return {{"servers", servers}, {"metadata", Json::object()}};
}

TEST_F(OutsideBounds, ASearchAsksNpmForABoundedNumberOfCounts) {
  // Twenty connections at once may wait a second for the fake's short listen queue: the usual limit here.
  set_outside_stall_limit_for_tests(0s);
  Json npm = Json::object();
  npm["pkg-0-0"] = {{"downloads", 5}};
  test::FakeMcpRegistry registry(Json{{"pages", {{"", crowded_page()}}}, {"npm", npm}});
  registry.start();
  ScopedEnv registry_url("KESTRUNE_MCP_REGISTRY_URL", registry.url());
  ScopedEnv npm_url("KESTRUNE_NPM_API_URL", registry.url());
  HttpClient client;
  auto servers = mcp_registry_search(client, "", "all");
  ASSERT_EQ(servers.size(), 50u);
  EXPECT_EQ(servers[0].name, "io.test/s0");
  EXPECT_EQ(servers[0].weekly_downloads, 5u);
  auto asked = registry.requests("/downloads");
  EXPECT_EQ(asked.size(), kNpmMaxRequests);
  // Three names of each server in order, until the bound.
  EXPECT_EQ(asked.size(), std::min<std::size_t>(50 * kNpmNamesPerServer, kNpmMaxRequests));
  std::set<std::string> names(asked.begin(), asked.end());
  EXPECT_EQ(names.size(), asked.size());
  EXPECT_TRUE(names.count("/downloads/point/last-week/pkg-0-2"));
  EXPECT_FALSE(names.count("/downloads/point/last-week/pkg-0-3"));

  // npm that never answers holds the search up for one stall period, not one per batch.
  set_outside_stall_limit_for_tests(1s);
  UnrulyPeer silent(Mode::Silent);
  ScopedEnv npm_silent("KESTRUNE_NPM_API_URL", silent.url());
  servers = mcp_registry_search(client, "", "all");
  ASSERT_EQ(servers.size(), 50u);
  EXPECT_EQ(servers[0].weekly_downloads, 0u);
  EXPECT_TRUE(silent.wait_all_closed(1, 10s));
  EXPECT_LE(silent.accepted(), static_cast<int>(kNpmBatch)) << "one batch, then npm is left alone";
}

TEST(UnpackLimits, AnArchiveThatUnpacksToTooMuchIsRefused) {
  test::TempHome home;
  const std::string archive =
      test::make_tar_gz({test::tar_folder("llama-b1/"), test::tar_file("llama-b1/a", std::string(600, 'a')),
                         test::tar_file("llama-b1/b", std::string(600, 'b'))});
  struct Case {
    UnpackLimits limits;
    std::string error;  // empty: unpacked whole
  };
  const Case cases[] = {
      {{1200, 3}, ""},
      {{1199, 3}, "Failed to extract tar.gz: the archive unpacks to more than 1199 bytes"},
      {{1024, 3}, "Failed to extract tar.gz: the archive unpacks to more than 1 KiB"},
      {{1200, 2}, "Failed to extract tar.gz: the archive holds more than 2 entries"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto target = home.path() / std::to_string(n++);
    std::filesystem::create_directories(target);
    try {
      install_from_tar_gz(archive, target, c.limits);
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(test::read_text(target / "llama-b1" / "b"), std::string(600, 'b'));
    } catch (const InstallError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

}  // namespace
}  // namespace kestrune
