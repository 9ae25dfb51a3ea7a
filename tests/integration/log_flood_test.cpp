// Servers that print without pause: what the core keeps and queues for the page stays bounded, the page
// gets batches at a bounded rate, and every line is either delivered or counted in a dropped-lines note.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>

#include "lib/core/app.h"
#include "lib/core/log_feed.h"
#include "mcp/state.h"
#include "server/paths.h"
#include "server/state.h"
#include "server/supervisor.h"
#include "support/eventually.h"
#include "support/recording_sink.h"
#include "support/fake_llama.h"
#include "integration/mcp_support.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::SlowPage;
using Lines = std::vector<std::string>;

// The count a dropped-lines note tells of, or nullopt for any other line.
std::optional<std::size_t> dropped_in(const std::string& line) {
  static const std::regex note(R"(\[(\d+) lines? dropped: the output came faster than it could be shown\])");
  std::smatch m;
  if (!std::regex_match(line, m, note)) return std::nullopt;
  return std::stoul(m[1]);
}

// The count of lines a fake wrote, from the file it writes when its flood ends (0 until then).
std::uint64_t read_count(const std::filesystem::path& file) {
  std::uint64_t n = 0;
  std::ifstream(file) >> n;
  return n;
}

// ---- the feed itself ----

struct Sent {
  Lines lines;
  std::size_t dropped;
};

TEST(LogFeed, KeepsTheNewestWhileThePageIsBehindAndCountsTheRest) {
  bool behind = true;
  std::vector<Sent> sent;
  LogFeed feed(
      [&](const Lines& lines, std::size_t dropped) {
        if (behind) return false;
        sent.push_back({lines, dropped});
        return true;
      },
      {.lines = 100, .bytes = 1 << 20, .interval = 0ms});
  for (int i = 0; i < 10000; ++i) {
    feed.push("line " + std::to_string(i));
    feed.send_due();  // refused: the page is behind
  }
  EXPECT_EQ(feed.queued_lines(), 100u);
  EXPECT_TRUE(sent.empty());

  behind = false;
  feed.send_due();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dropped, 9900u);
  ASSERT_EQ(sent[0].lines.size(), 100u);
  EXPECT_EQ(sent[0].lines.front(), "line 9900");
  EXPECT_EQ(sent[0].lines.back(), "line 9999");
  EXPECT_EQ(feed.queued_lines(), 0u);
  EXPECT_EQ(feed.next_due(), std::nullopt);

  // The count starts again after a note went out.
  feed.push("after");
  feed.send_due();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].dropped, 0u);
  EXPECT_EQ(sent[1].lines, Lines{"after"});
}

TEST(LogFeed, BoundsBytesAndLineLength) {
  LogFeed feed([](const Lines&, std::size_t) { return false; }, {.lines = 1000, .bytes = 10000, .interval = 0ms});
  for (int i = 0; i < 100; ++i) feed.push(std::string(1000, 'x'));
  EXPECT_LE(feed.queued_bytes(), 10000u);
  EXPECT_EQ(feed.queued_lines(), 10u);

  // A line of three-byte characters is cut to at most kMaxLogLineBytes, between two characters.
  LogFeed one([](const Lines&, std::size_t) { return false; });
  std::string wide;
  for (int i = 0; i < 5000; ++i) wide += "\xE2\x82\xAC";
  one.push(wide);
  EXPECT_EQ(one.queued_bytes(), kMaxLogLineBytes / 3 * 3);
}

TEST(LogFeed, SendsAtMostOncePerInterval) {
  int batches = 0;
  LogFeed feed([&](const Lines&, std::size_t) { return ++batches, true; }, {.interval = 100ms});
  const auto t0 = LogFeed::Clock::now();
  feed.push("a");
  feed.send_due(t0);
  feed.push("b");
  feed.send_due(t0 + 50ms);
  EXPECT_EQ(batches, 1);
  EXPECT_EQ(feed.next_due(t0 + 50ms), 50ms);
  feed.send_due(t0 + 100ms);
  EXPECT_EQ(batches, 2);
}

// ---- whole servers ----

// Every line of the flood either arrived or was counted in a note; batches stayed within their bounds.
struct Tally {
  std::size_t events = 0;
  std::size_t delivered = 0;
  std::size_t dropped = 0;
  std::size_t notes = 0;
  std::size_t largest_batch = 0;
  std::size_t longest_line = 0;
  bool note_first = true;  // a note only ever opens a batch
};

Tally tally(const std::vector<OJson>& payloads, const std::function<std::string(const OJson&)>& text) {
  Tally t;
  for (const auto& batch : payloads) {
    ++t.events;
    EXPECT_TRUE(batch.is_array());
    t.largest_batch = std::max<std::size_t>(t.largest_batch, batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const std::string line = text(batch[i]);
      t.longest_line = std::max(t.longest_line, line.size());
      if (auto n = dropped_in(line)) {
        t.dropped += *n;
        ++t.notes;
        if (i != 0) t.note_first = false;
      } else if (line.find("flood") != std::string::npos) {
        ++t.delivered;
      }
    }
  }
  return t;
}

// Waits until every one of the `written` flood lines arrived or was counted in a note, then checks the
// batches' bounds: the page was behind for a while (so lines were dropped, and said so first in a batch),
// no batch passed the feed's size, and batches came at a bounded rate (a few seconds of flood at one per
// interval, plus the start-up lines).
void expect_accounted_for(const std::function<Tally()>& count, std::uint64_t written) {
  // A note may also count one of the few lines the server writes besides its flood.
  EXPECT_TRUE(eventually([&] {
    auto t = count();
    return t.delivered + t.dropped >= written && t.delivered + t.dropped <= written + 2;
  })) << "written " << written << ", delivered " << count().delivered << ", dropped " << count().dropped;
  const Tally t = count();
  EXPECT_GT(written, 10000u);
  EXPECT_GE(t.notes, 1u);
  EXPECT_TRUE(t.note_first);
  EXPECT_LE(t.largest_batch, LogFeed::Limits{}.lines + 1);
  EXPECT_LE(t.longest_line, kMaxLogLineBytes);
  EXPECT_LE(t.events, 60u);
}

class LlamaFlood : public ::testing::Test {
 protected:
  void SetUp() override {
    test::install_fake_llama_server();
    ServerConfig config;
    config.port = static_cast<std::uint16_t>(test::free_local_port());
    ASSERT_EQ(config.save(), std::nullopt);
    test::write_text(models_dir() / "m.gguf", "GGUF");
    app_ = std::make_unique<App>(page_);
  }
  void TearDown() override {
    app_->dispatcher().call_sync("server_stop", Json::object());
    app_.reset();
  }

  test::TempHome home_;
  SlowPage page_;
  std::unique_ptr<App> app_;
};

TEST_F(LlamaFlood, OutputFloodStaysBoundedAndEveryLineIsAccountedFor) {
  const auto done = home_.path() / "flood-done";
  test::write_fake_llama_script({{"flood", {{"stream", "stderr"},
                                            {"lines_per_second", 100000},
                                            {"seconds", 3},
                                            {"then_touch", done.string()}}}});
  page_.behind = true;  // the page takes nothing in for the first part of the flood
  std::thread release([&] {
    std::this_thread::sleep_for(1500ms);
    page_.behind = false;
  });
  auto reply = app_->dispatcher().call_sync("server_start", {{"modelName", "m.gguf"}});
  ASSERT_TRUE(reply.ok) << reply.text;

  // While the flood runs, what waits for the page never passes the feed's bounds.
  LogFeed& feed = app_->server().supervisor()->events->feed();
  std::size_t most_lines = 0, most_bytes = 0;
  while (read_count(done) == 0) {
    most_lines = std::max(most_lines, feed.queued_lines());
    most_bytes = std::max(most_bytes, feed.queued_bytes());
    std::this_thread::sleep_for(5ms);
  }
  release.join();
  const std::uint64_t written = read_count(done);
  EXPECT_LE(most_lines, LogFeed::Limits{}.lines);
  EXPECT_LE(most_bytes, LogFeed::Limits{}.bytes);

  expect_accounted_for(
      [&] { return tally(page_.recorded.payloads("server-log"), [](const OJson& l) { return l.get<std::string>(); }); },
      written);

  // The core keeps the newest 2000 lines, the flood's last among them: reading kept up to the end.
  auto kept = app_->server().logs()->lines();
  EXPECT_EQ(kept.size(), 2000u);
  EXPECT_EQ(kept.back().rfind("flood " + std::to_string(written - 1) + " ", 0), 0u) << kept.back();
}

class McpFlood : public ::testing::Test {
 protected:
  void SetUp() override { app_ = std::make_unique<App>(page_); }
  void TearDown() override { app_.reset(); }
  Reply call(const std::string& name, const Json& args) { return app_->dispatcher().call_sync(name, args); }

  test::TempHome home_;
  SlowPage page_;
  std::unique_ptr<App> app_;
};

TEST_F(McpFlood, ErrorOutputFloodStaysBoundedAndEveryLineIsAccountedFor) {
  const auto done = home_.path() / "flood-done";
  auto config = test::fake_config(R"({"on": {"tools/list": [{"default": true},
      {"flood_lines": {"seconds": 3, "then_touch": ")" + done.string() + R"("}}]}})");
  auto added = call("add_mcp_server", {{"name", "flood"}, {"command", config.command}, {"args", Json::array()},
                                       {"env", config.env}});
  const std::string id = Json::parse(added.text)["id"];
  page_.behind = true;
  std::thread release([&] {
    std::this_thread::sleep_for(1500ms);
    page_.behind = false;
  });
  ASSERT_TRUE(call("start_mcp_server", {{"id", id}}).ok);
  EXPECT_TRUE(eventually([&] { return read_count(done) > 0; }));
  release.join();
  const std::uint64_t written = read_count(done);

  auto flood_tally = [&] {
    return tally(page_.recorded.payloads(kMcpServerLogEvent), [&](const OJson& log) {
      EXPECT_EQ(log["server_id"], id);
      // The note is the app's own line; the server's lines stay "stderr".
      const std::string line = log["line"];
      if (dropped_in(line)) {
        EXPECT_EQ(log["stream"], "system");
      } else if (line.find("flood") != std::string::npos) {
        EXPECT_EQ(log["stream"], "stderr");
      }
      return line;
    });
  };
  expect_accounted_for(flood_tally, written);

  ASSERT_TRUE(call("stop_mcp_server", {{"id", id}}).ok);
}

}  // namespace
}  // namespace kestrune
