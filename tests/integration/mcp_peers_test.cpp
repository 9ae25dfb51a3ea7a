// Real MCP servers from npm (installed by the test set-up with npm ci in tests/mcp-peers), started as a
// user would configure them: handshake, tools, one call, stop, and nothing left running.
#include <gtest/gtest.h>

#include "integration/mcp_support.h"
#include "lib/core/app.h"
#include "mcp/state.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

using test::eventually;
using test::log_lines;
using test::processes_marked;
using test::read_text;
using test::RecordingSink;
using test::TempHome;
using test::write_text;

// The path starts from the source folder set at compile time, so the tests find the packages
// whatever the working directory is.
const std::filesystem::path kPeers = std::filesystem::path(KESTRUNE_SOURCE_DIR) / "tests" / "mcp-peers";

std::string entry_script(const std::string& package) {
  return (kPeers / "node_modules" / "@modelcontextprotocol" / package / "dist" / "index.js").string();
}

// Each test drives one server through the dispatcher, by command name: add() registers it and
// answers the id that start(), call_tool() and stop() need. add() also puts a unique mark in the
// server's environment, and TearDown() counts processes by that mark.
class McpPeers : public ::testing::Test {
 protected:
  // A skip here leaves app_ null and mark_ empty. GoogleTest still runs TearDown() after it, which
  // copes with both.
  void SetUp() override {
    if (!std::filesystem::exists(kPeers / "node_modules")) {
      GTEST_SKIP() << "tests/mcp-peers/node_modules is missing; `make test` installs it (npm ci in tests/mcp-peers)";
    }
    app_ = std::make_unique<App>(events_);
  }
  void TearDown() override {
    if (!mark_.empty()) {
      // This runs while the App is still alive, so it shows that the stop or remove command ended
      // the processes and not the App's own destruction.
      EXPECT_TRUE(eventually([&] { return processes_marked(mark_) == 0; })) << "left running";
    }
    app_.reset();
  }

  // Adds the server; answers its id.
  std::string add(const std::string& command, const std::vector<std::string>& args,
                  std::map<std::string, std::string> env = {}) {
    // The fixture remembers one mark. A second add() in the same test would replace it, and
    // TearDown() would then watch the last server only.
    mark_ = new_uuid_v4();
    env["KESTRUNE_TEST_MARK"] = mark_;
    auto reply = call("add_mcp_server", {{"name", "peer"}, {"command", command}, {"args", args}, {"env", env}});
    return Json::parse(reply.text)["id"];
  }
  Reply call(const std::string& name, const Json& args) { return app_->dispatcher().call_sync(name, args); }

  // Starts the server and answers the names of its tools.
  std::vector<std::string> start(const std::string& id) {
    auto reply = call("start_mcp_server", {{"id", id}});
    EXPECT_TRUE(reply.ok) << reply.text;
    std::vector<std::string> names;
    // An EXPECT does not leave the function, so a failed start returns here before its error text
    // is parsed as JSON.
    if (!reply.ok) return names;
    for (const auto& tool : Json::parse(reply.text)) {
      names.push_back(tool["name"]);
      EXPECT_TRUE(tool["input_schema"].is_object()) << tool["name"];
    }
    return names;
  }
  // Calls a tool and answers the text of its first content item.
  std::string call_tool(const std::string& id, const std::string& tool, const Json& arguments) {
    auto reply = call("call_mcp_tool", {{"id", id}, {"toolName", tool}, {"arguments", arguments}});
    EXPECT_TRUE(reply.ok) << reply.text;
    if (!reply.ok) return "";
    auto result = Json::parse(reply.text);
    // A tool can fail inside a successful reply: the result then carries isError. A result without
    // that key counts as success.
    EXPECT_NE(result.value("isError", false), true) << reply.text;
    return result["content"][0]["text"];
  }
  void stop(const std::string& id) {
    auto reply = call("stop_mcp_server", {{"id", id}});
    EXPECT_TRUE(reply.ok) << reply.text;
  }
  static bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  TempHome home_;
  RecordingSink events_;
  std::unique_ptr<App> app_;
  // Empty until a server is configured, which tells TearDown() that there is nothing to look for.
  std::string mark_;
};

TEST_F(McpPeers, MemoryServerTakesItsFileFromTheEnvironment) {
  auto memory_file = home_.path() / "graph.jsonl";
  auto id = add("node", {entry_script("server-memory")}, {{"MEMORY_FILE_PATH", memory_file.string()}});
  auto tools = start(id);
  EXPECT_TRUE(has(tools, "create_entities"));
  call_tool(id, "create_entities",
            {{"entities", {{{"name", "Kestrune"}, {"entityType", "application"}, {"observations", {"tested"}}}}}});
  // The file is read once, without waiting, so the server must have written it before it answered
  // the call. Finding the name there also proves that the environment reached the process.
  EXPECT_NE(read_text(memory_file).find("Kestrune"), std::string::npos);
  stop(id);
}

TEST_F(McpPeers, FilesystemServerListsTheFolderItWasGiven) {
  auto folder = home_.path() / "shared";
  write_text(folder / "hello.txt", "hi");
  auto id = add("node", {entry_script("server-filesystem"), folder.string()});
  auto tools = start(id);
  EXPECT_TRUE(has(tools, "list_directory"));
  EXPECT_NE(call_tool(id, "list_directory", {{"path", folder.string()}}).find("hello.txt"), std::string::npos);
  stop(id);
}

TEST_F(McpPeers, EverythingServerNotifiesDuringTheHandshake) {
  auto id = add("node", {entry_script("server-everything")});
  auto tools = start(id);
  EXPECT_TRUE(has(tools, "echo"));
  EXPECT_NE(call_tool(id, "echo", {{"message", "kestrune says hi"}}).find("kestrune says hi"), std::string::npos);
  stop(id);
}

TEST_F(McpPeers, ThroughNpxWithoutTheNetwork) {
  auto memory_file = home_.path() / "npx-graph.jsonl";
  // --offline keeps npx off the network and --prefix makes it look in the test's own packages. The
  // server is named by its command here, not by its script path.
  auto id = add("npx", {"--offline", "--prefix", kPeers.string(), "mcp-server-memory"},
                {{"MEMORY_FILE_PATH", memory_file.string()}, {"npm_config_update_notifier", "false"}});
  auto tools = start(id);
  EXPECT_TRUE(has(tools, "read_graph"));
  // Seeing a marked process now gives the later count of zero its meaning: the mark is known to be
  // visible while the server runs.
  EXPECT_GE(processes_marked(mark_), 1);
  stop(id);
  // npx runs the real server as a grandchild: stopping the group ends both.
  EXPECT_TRUE(eventually([&] { return processes_marked(mark_) == 0; }));
}

TEST_F(McpPeers, InstallAndStartWithRemove) {
  // This command adds and starts in one step, so the test bypasses add() and sets mark_ itself
  // while building the environment. TearDown() therefore still checks for leftovers.
  auto id_reply = call("install_and_start_mcp_server",
                       {{"name", "memory"},
                        {"command", "node"},
                        {"args", {entry_script("server-memory")}},
                        {"env", {{"MEMORY_FILE_PATH", (home_.path() / "m.jsonl").string()}, {"KESTRUNE_TEST_MARK", mark_ = new_uuid_v4()}}}});
  ASSERT_TRUE(id_reply.ok) << id_reply.text;
  auto result = Json::parse(id_reply.text);
  EXPECT_FALSE(result["tools"].empty());
  // The server's own start-up line on its error output reaches the screens.
  EXPECT_TRUE(eventually([&] { return !log_lines(events_, "stderr").empty(); }));
  // No stop comes first: removing a running server must also end its process, which TearDown()
  // confirms.
  ASSERT_TRUE(call("remove_mcp_server", {{"id", result["id"]}}).ok);
}

}  // namespace
}  // namespace kestrune
