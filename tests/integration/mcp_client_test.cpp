// The stdio client against the fake MCP server: exchanges, the two single-use operations, and the process
// lifetimes of the server commands.
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <unistd.h>

#include "integration/mcp_support.h"
#include "lib/core/app.h"
#include "lib/core/lifecycle.h"
#include "mcp/client.h"
#include "mcp/state.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::fake_config;
using test::log_lines;
using test::processes_marked;
using test::read_text;
using test::RecordingSink;
using test::TempHome;

// Folds both endings of a tool call into one string, so a table row can hold either: the compact
// result, or "error: " and the text of an McpError. An exception of another type is not caught
// here and fails the test that called.
std::string call_outcome(const McpServerConfig& config, const Json& arguments = Json::object(),
                         std::chrono::milliseconds allowance = kMcpReplyAllowance) {
  try {
    return dump_compact(call_tool_on_server(config, "echo", arguments, allowance));
  } catch (const McpError& e) {
    return std::string("error: ") + e.what();
  }
}

// Each row scripts only the answer to tools/call and leaves the rest of the exchange to the fake's
// defaults. A row therefore fails or passes on that one reply, after the handshake has gone
// through.
TEST(McpClient, ToolCallExchanges) {
  // The script sends type before text and this string has text before type, so the comparison is
  // on the exact text that comes out, key order included.
  const std::string ok = R"({"content":[{"text":"done","type":"text"}]})";
  const std::string good_reply = R"({"reply": {"content": [{"type": "text", "text": "done"}]}})";
  struct Case {
    const char* name;
    std::string on_call;  // the actions answering tools/call
    std::string outcome;  // the result's text, or "error: " and the start of the error text
  };
  // The raw rows rely on the numbering of requests, where tools/call goes out with id 3. A numeric
  // 3 is taken as the reply, 7 is passed over as another request's, and the string "3" is a parse
  // error rather than a mismatch. When a reply has both result and error, the error wins.
  const Case cases[] = {
      {"plain reply", "[" + good_reply + "]", ok},
      {"notifications, log lines and a blank line first",
       R"([{"notify": "notifications/tools/list_changed"}, {"raw": ""}, {"stderr": "working"},
           {"raw": "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{\"level\":\"info\",\"data\":\"x\"}}"},
           )" + good_reply + "]",
       ok},
      {"a request from the server first", R"([{"request": "roots/list"}, )" + good_reply + "]", ok},
      {"a reply to another id first", R"([{"raw": "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}"}, )" + good_reply + "]",
       ok},
      {"error reply", R"([{"error": {"code": -32000, "message": "boom"}}])", "error: MCP error -32000: boom"},
      {"error and result", R"([{"raw": "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{},\"error\":{\"code\":5,\"message\":\"m\"}}"}])",
       "error: MCP error 5: m"},
      {"null result", R"([{"reply": null}])", "error: Empty result from MCP server"},
      {"malformed JSON", R"([{"raw": "{oops"}])", "error: Failed to parse MCP response: parse error"},
      {"text id", R"([{"raw": "{\"jsonrpc\":\"2.0\",\"id\":\"3\",\"result\":{}}"}])",
       "error: Failed to parse MCP response: invalid type: string"},
      {"ends before replying", R"([{"exit": 0}])", "error: The MCP server exited (exit status: 0) without writing any error output."},
      {"crash mid-call", R"([{"raw_no_newline": "{\"jsonrpc\":\"2.0\",\"id\":3,"}, {"crash": true}])",
       "error: The MCP server exited (signal: 9 (SIGKILL)) without writing any error output."},
      {"endless line", R"([{"endless": true}])", "error: MCP server response line is longer than 4194304 bytes"},
      {"chatty error output", R"([{"flood": {"stream": "stderr", "bytes": 1000000}}, )" + good_reply + "]", ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's actions are spliced in as JSON text, so each on_call has to be a complete array.
    auto config = fake_config(R"({"on": {"tools/call": )" + c.on_call + "}}");
    std::string outcome = call_outcome(config);
    // Only the start is compared, because parse errors go on with details the row doesn't spell
    // out. The whole outcome is printed on a mismatch.
    EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome) << outcome;
    // Counted once, without retrying: the process of a single-use call must already be gone when
    // the call returns or throws.
    EXPECT_EQ(processes_marked(config.env["KESTRUNE_TEST_MARK"]), 0);
  }
}

TEST(McpClient, EndOfStreamGivesTheEmptyInputText) {
  // The session's own text for a stream that ends before the reply; a process that exited says that instead.
  int to_server[2];
  int from_server[2];
  ASSERT_EQ(::pipe(to_server), 0);
  ASSERT_EQ(::pipe(from_server), 0);
  ::close(from_server[1]);
  // With its only write end closed, from_server is at end of file from the first read.
  // to_server[0] stays open, so sending the request succeeds and the failure can come only from
  // the missing reply.
  McpSession session(to_server[1], from_server[0], 200ms);
  try {
    session.send_jsonrpc(1, "initialize", std::nullopt);
    // A non-fatal failure, so that the descriptors below are still closed.
    ADD_FAILURE() << "answered";
  } catch (const McpError& e) {
    std::string text = e.what();
    // The fixed head is 30 characters and the tail "(raw: )" is 7. What lies between them is the
    // parser's own wording and is left unchecked.
    EXPECT_EQ(text.substr(0, 30), "Failed to parse MCP response: ") << text;
    EXPECT_EQ(text.substr(text.size() - 7), "(raw: )") << text;
  }
  ::close(to_server[0]);
  ::close(to_server[1]);
  ::close(from_server[0]);
}

TEST(McpClient, WhatTheServerReceives) {
  TempHome home;
  auto log = home.path() / "received.log";
  // The fake first sends a request of its own and then answers with the params it was given. The
  // client has to deal with the request while its own call is still waiting.
  auto config = fake_config(R"({"on": {"tools/call": [{"request": "sampling/createMessage"}, {"reply_params": true}]}})",
                            log.string());
  // Arguments that are not an object go through unchanged: the bare 5 arrives as "arguments":5.
  EXPECT_EQ(call_outcome(config, Json(5)), R"({"arguments":5,"name":"echo"})");
  // The log shows the order on the wire. The notification has neither id nor params, and the tool
  // call has id 3 although no request with id 2 was sent, since 2 belongs to tools/list. The last
  // line refuses the server's own request under the server's id, so that it isn't left waiting.
  EXPECT_EQ(read_text(log),
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{},)"
            R"("clientInfo":{"name":"kestrune","version":"0.1.0"},"protocolVersion":"2024-11-05"}})"
            "\n"
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
            "\n"
            R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"arguments":5,"name":"echo"}})"
            "\n"
            R"({"error":{"code":-32601,"message":"Method not found"},"id":"srv-1","jsonrpc":"2.0"})"
            "\n");
}

TEST(McpClient, AReplyThatNeverComesTimesOut) {
  // The sleep is ten minutes against an allowance of 200 ms, so only the client's deadline can end
  // the call. The grandchild carries the same mark, which makes a count of zero cover both
  // processes.
  auto config = fake_config(R"({"on": {"tools/call": [{"grandchild": "/dev/null"}, {"sleep_ms": 600000}]}})");
  EXPECT_EQ(call_outcome(config, Json::object(), 200ms), "error: Timeout waiting for MCP server response");
  // The server and what it started are gone.
  EXPECT_TRUE(eventually([&] { return processes_marked(config.env["KESTRUNE_TEST_MARK"]) == 0; }));
}

TEST(McpClient, AServerThatStopsReadingCannotHoldTheWriter) {
  // The fake goes to sleep on the notification that precedes tools/call, so nobody reads the
  // request that follows.
  auto config = fake_config(R"({"on": {"notifications/initialized": [{"sleep_ms": 600000}]}})");
  // 1 << 20 is 1,048,576 bytes, more than a pipe holds by default. The write fills the pipe and
  // can't finish, so the allowance has to bound writing as well as waiting for the reply. Both
  // give the same timeout text.
  Json big = {{"text", std::string(1 << 20, 'a')}};
  EXPECT_EQ(call_outcome(config, big, 200ms), "error: Timeout waiting for MCP server response");
  EXPECT_TRUE(eventually([&] { return processes_marked(config.env["KESTRUNE_TEST_MARK"]) == 0; }));
}

TEST(McpClient, WritingToAServerThatHasEndedIsAnErrorNotTheEnd) {
  TempHome home;
  // The sink is declared before the App that refers to it, so it is destroyed after it.
  NullEventSink events;
  App app(events);  // the application ignores SIGPIPE from its start
  int to_server[2];
  int from_server[2];
  ASSERT_EQ(::pipe(to_server), 0);
  ASSERT_EQ(::pipe(from_server), 0);
  ::close(to_server[0]);  // the server is gone
  // No read end of to_server is left, so the first write fails with EPIPE. Were SIGPIPE not
  // ignored, the signal would end the whole test process before the error could be seen.
  McpSession session(to_server[1], from_server[0], 200ms);
  try {
    session.send_notification("notifications/initialized");
    ADD_FAILURE() << "written";
  } catch (const McpError& e) {
    EXPECT_STREQ(e.what(), "Broken pipe (os error 32)");
  }
  ::close(to_server[1]);
  ::close(from_server[0]);
  ::close(from_server[1]);
}

TEST(McpClient, StartFailures) {
  McpServerConfig missing;
  // The path doesn't exist, so starting the program itself fails and no exchange begins. The error
  // names the command and carries the system's text.
  missing.command = "/nonexistent/server";
  EXPECT_EQ(call_outcome(missing), "error: Failed to start /nonexistent/server: No such file or directory (os error 2)");
  McpServerConfig nul = fake_config();
  // The explicit length 3 keeps the NUL inside the string; built from the literal alone it would
  // end after "a". Program arguments are passed as C strings, so such a value can't be handed over
  // whole. The first entry of args is reported as argument 1.
  nul.args = {std::string("a\0b", 3)};
  EXPECT_EQ(call_outcome(nul), "error: Failed to start " + nul.command + ": Argument 1 contains a NUL byte");
}

// Discovery treats its two steps differently. An initialize that fails is thrown to the caller,
// while a tools/list that fails or has no tools gives an empty list.
TEST(McpClient, Discovery) {
  struct Case {
    const char* name;
    std::string script;
    std::string outcome;  // the tools' text, or "error: " and the error text
  };
  // The listed tools use input_schema as the key, where the server's reply on the wire has
  // inputSchema.
  const Case cases[] = {
      {"default", "",
       R"([{"name":"echo","description":"Echoes its arguments","input_schema":{"properties":{"text":{"type":"string"}},"type":"object"}}])"},
      {"notification before the initialize reply",
       R"({"startup": [{"notify": "notifications/tools/list_changed"}]})",
       R"([{"name":"echo","description":"Echoes its arguments","input_schema":{"properties":{"text":{"type":"string"}},"type":"object"}}])"},
      {"failed tools/list", R"({"on": {"tools/list": [{"error": {"code": -1, "message": "nope"}}]}})", "[]"},
      {"result without tools", R"({"on": {"tools/list": [{"reply": {}}]}})", "[]"},
      {"failed initialize", R"({"on": {"initialize": [{"error": {"code": -2, "message": "no"}}]}})",
       "error: MCP error -2: no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = fake_config(c.script);
    std::string outcome;
    try {
      outcome = dump_compact(tools_to_json(discover_tools_for_server(config)));
    } catch (const McpError& e) {
      outcome = std::string("error: ") + e.what();
    }
    EXPECT_EQ(outcome, c.outcome);
    // As with tool calls, the process must be gone on return, whether discovery succeeded or
    // threw.
    EXPECT_EQ(processes_marked(config.env["KESTRUNE_TEST_MARK"]), 0);
  }
}

// The server commands, driven through the dispatcher against one configured fake.
class McpCommands : public ::testing::Test {
 protected:
  // Five seconds leaves room for a slow machine and still ends an exchange that hangs. A test that
  // wants a timeout lowers the allowance after this.
  void SetUp() override {
    app_ = std::make_unique<App>(events_);
    app_->mcp().set_reply_allowance(5s);
  }
  void TearDown() override {
    // Checked while the application still exists, so its destruction can't hide a process left
    // behind. A test that leaves a server running therefore has to stop or remove it before it
    // ends.
    for (const auto& mark : marks_) EXPECT_TRUE(eventually([&] { return processes_marked(mark) == 0; }));
    app_.reset();
  }

  // Configures the fake with `script`; answers its id.
  std::string configure(const std::string& script = "") {
    auto config = fake_config(script);
    // Each mark is kept for the check in TearDown, while mark_ follows the latest configure only.
    // A test that doesn't go through configure has to add its mark itself.
    marks_.push_back(config.env["KESTRUNE_TEST_MARK"]);
    mark_ = marks_.back();
    // The environment is stored with the entry, so every process later started from it carries the
    // mark and can be counted.
    auto reply = call("add_mcp_server", {{"name", "fake"}, {"command", config.command}, {"args", Json::array()},
                                         {"env", config.env}});
    return Json::parse(reply.text)["id"];
  }
  Reply call(const std::string& name, const Json& args) { return app_->dispatcher().call_sync(name, args); }
  // Reads the state from the listing, as a client of the commands would. An id that isn't listed
  // counts as not running, so false can mean stopped as well as removed.
  bool running(const std::string& id) {
    for (const auto& s : Json::parse(call("list_mcp_servers", Json::object()).text)) {
      if (s["id"] == id) return s["running"];
    }
    return false;
  }

  TempHome home_;
  RecordingSink events_;
  std::unique_ptr<App> app_;
  std::vector<std::string> marks_;
  std::string mark_;
};

TEST_F(McpCommands, StartRelayStop) {
  // Error output is relayed trimmed and without blank lines: "  hello  " becomes "hello", the
  // empty line is dropped and "second\t" becomes "second". With "listed", written after the tool
  // list was answered, that leaves three lines.
  auto id = configure(R"({"startup": [{"stderr": "  hello  "}, {"stderr": ""}, {"stderr": "second\t"},
                                      {"grandchild": "/dev/null"}],
                          "on": {"tools/list": [{"default": true}, {"stderr": "listed"}]}})");
  auto started = call("start_mcp_server", {{"id", id}});
  ASSERT_TRUE(started.ok) << started.text;
  EXPECT_EQ(started.text,
            R"([{"name":"echo","description":"Echoes its arguments","input_schema":{"properties":{"text":{"type":"string"}},"type":"object"}}])");
  EXPECT_TRUE(running(id));
  // These lines are complete once the start has been answered, so they are compared without
  // waiting.
  EXPECT_EQ(log_lines(events_, "system"),
            (std::vector<std::string>{"Initializing MCP protocol...", "Protocol initialized. Sending ready notification...",
                                      "Discovering tools...", "Found 1 tools", "  - echo : Echoes its arguments"}));
  // The server's error output arrives independently of the start's answer. The wait is for the
  // count, so that the comparison after it sees the full set and its order.
  EXPECT_TRUE(eventually([&] { return log_lines(events_, "stderr").size() == 3; }));
  EXPECT_EQ(log_lines(events_, "stderr"), (std::vector<std::string>{"hello", "second", "listed"}));
  // One event carries an array of log entries, possibly several, and never an empty one. Each
  // entry names its server, with server_id as the first key.
  for (const auto& [name, payload] : events_.events()) {
    EXPECT_EQ(name, "mcp-server-log");
    ASSERT_TRUE(payload.is_array() && !payload.empty());
    for (const auto& log : payload) {
      EXPECT_EQ(log.begin().key(), "server_id");
      EXPECT_EQ(log["server_id"], id);
    }
  }
  // The server and its grandchild.
  EXPECT_EQ(processes_marked(mark_), 2);

  auto stopped = call("stop_mcp_server", {{"id", id}});
  ASSERT_TRUE(stopped.ok) << stopped.text;
  EXPECT_EQ(stopped.text, "null");
  EXPECT_FALSE(running(id));
  EXPECT_TRUE(eventually([&] { return processes_marked(mark_) == 0; }));  // the grandchild too

  // Stopping a server that isn't running succeeds with the same answer, so a caller needn't check
  // first.
  auto again = call("stop_mcp_server", {{"id", id}});
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.text, "null");
}

TEST_F(McpCommands, StartFailures) {
  auto reply = call("start_mcp_server", {{"id", "nobody"}});
  EXPECT_EQ(reply.text, "Server not found");

  auto add = call("add_mcp_server", {{"name", "x"}, {"command", "/nonexistent/server"}, {"args", Json::array()},
                                     {"env", Json::object()}});
  std::string missing = Json::parse(add.text)["id"];
  reply = call("start_mcp_server", {{"id", missing}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "Failed to start /nonexistent/server: No such file or directory (os error 2)");
  // No system lines: narration starts with the handshake, which a command that can't be started
  // never reaches. The refused initialize below gets one line further.
  EXPECT_TRUE(log_lines(events_, "system").empty());
  EXPECT_FALSE(running(missing));

  auto failing = configure(R"({"on": {"initialize": [{"error": {"code": -5, "message": "refused"}}]}})");
  reply = call("start_mcp_server", {{"id", failing}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "MCP error -5: refused");
  EXPECT_EQ(log_lines(events_, "system"), std::vector<std::string>{"Initializing MCP protocol..."});
  EXPECT_FALSE(running(failing));
  EXPECT_EQ(processes_marked(mark_), 0);
}

// A server that ends at its start says why on its error output. The error says first that it exited, with
// its exit status or signal, then the newest of those lines, bounded.
TEST_F(McpCommands, AFailedStartSaysTheServerExitedAndCarriesItsLastErrorOutput) {
  const std::string reason = "fatal: cannot open database /srv/db (permission denied)";
  Json many = Json::array();
  for (int i = 1; i <= 14; ++i) many.push_back({{"stderr", "line " + std::to_string(i)}});
  many.push_back({{"exit", 3}});
  // The tail is bounded in bytes as well as in lines: of these 5000 characters 2048 remain, and
  // the earlier line "first" is pushed out entirely.
  const std::string long_line(5000, 'x');
  const std::string tail_head = "\nThe server's last error output:\n";
  // The texts are compared whole, so they also settle when the heading appears. A server killed
  // without output gets none, and one that refuses while alive keeps its own error as the first
  // line, with the output after it.
  struct Case {
    const char* name;
    std::string script;
    std::string text;
  } cases[] = {
      {"exits at its start", Json{{"startup", {{{"stderr", reason}}, {{"exit", 1}}}}}.dump(),
       "The MCP server exited (exit status: 1)." + tail_head + reason},
      {"exits while the handshake waits for its reply", Json{{"on", {{"initialize", {{{"stderr", reason}}, {{"exit", 1}}}}}}}.dump(),
       "The MCP server exited (exit status: 1)." + tail_head + reason},
      {"many lines", Json{{"startup", many}}.dump(),
       "The MCP server exited (exit status: 3)." + tail_head + "line 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12\nline 13\nline 14"},
      {"a long line", Json{{"startup", {{{"stderr", "first"}}, {{"stderr", long_line}}, {{"exit", 1}}}}}.dump(),
       "The MCP server exited (exit status: 1)." + tail_head + std::string(2048, 'x')},
      {"killed without a word", Json{{"startup", {{{"crash", true}}}}}.dump(),
       "The MCP server exited (signal: 9 (SIGKILL)) without writing any error output."},
      {"alive but refusing", Json{{"on", {{"initialize", {{{"stderr", reason}}, {{"error", {{"code", -5}, {"message", "refused"}}}}}}}}}.dump(),
       "MCP error -5: refused" + tail_head + reason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = configure(c.script);
    auto reply = call("start_mcp_server", {{"id", id}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, c.text);
    EXPECT_FALSE(running(id));
  }

  // Any command that exits at once with a line on its error output.
  auto add = call("add_mcp_server", {{"name", "shell"}, {"command", "/bin/sh"},
                                     {"args", Json::array({"-c", "echo 'no such config: ~/.srv.toml' >&2; exit 2"})}, {"env", Json::object()}});
  // This entry has an empty environment and so no mark. It isn't among the processes TearDown
  // counts.
  auto reply = call("start_mcp_server", {{"id", Json::parse(add.text)["id"]}});
  EXPECT_EQ(reply.text, "The MCP server exited (exit status: 2)." + tail_head + "no such config: ~/.srv.toml");

  // The install narrates that the server exited, and answers it with the lines.
  auto config = fake_config(Json{{"startup", {{{"stderr", reason}}, {{"exit", 1}}}}}.dump());
  // The install command creates the entry itself, so configure isn't used and the mark is recorded
  // by hand.
  marks_.push_back(config.env["KESTRUNE_TEST_MARK"]);
  reply = call("install_and_start_mcp_server",
               {{"name", "y"}, {"command", config.command}, {"args", Json::array()}, {"env", config.env}});
  EXPECT_FALSE(reply.ok);
  // The log gets only the first line, since the error output is relayed there as lines of its own.
  // The reply carries both.
  EXPECT_EQ(log_lines(events_, "system").back(), "Handshake failed: The MCP server exited (exit status: 1).");
  EXPECT_EQ(reply.text, "The MCP server exited (exit status: 1)." + tail_head + reason);

  // So does a tool call, which runs a fresh process of its own, whether that ends at its start or in the call.
  for (const auto& script : {Json{{"startup", {{{"stderr", reason}}, {{"exit", 1}}}}},
                             Json{{"on", {{"tools/call", {{{"stderr", reason}}, {{"exit", 1}}}}}}}}) {
    // The entry is never started. A tool call needs only its configuration.
    auto id = configure(script.dump());
    reply = call("call_mcp_tool", {{"id", id}, {"toolName", "echo"}, {"arguments", Json::object()}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "The MCP server exited (exit status: 1)." + tail_head + reason);
  }
}

TEST_F(McpCommands, ANotificationBeforeTheInitializeReplyAndAFailedToolList) {
  auto id = configure(R"({"startup": [{"notify": "notifications/message"}],
                          "on": {"tools/list": [{"error": {"code": -1, "message": "nope"}}]}})");
  auto reply = call("start_mcp_server", {{"id", id}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "[]");
  auto lines = log_lines(events_, "system");
  // Five lines as in a normal start: the same three first, then the failure, then the count of
  // tools found. The failed list is reported but doesn't fail the start, and the server stays up.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "Tools discovery failed: MCP error -1: nope");
  EXPECT_EQ(lines[4], "Found 0 tools");
  EXPECT_TRUE(running(id));
  // Removing a running server also ends its process, which TearDown confirms.
  EXPECT_TRUE(call("remove_mcp_server", {{"id", id}}).ok);
  EXPECT_FALSE(running(id));
}

TEST_F(McpCommands, StartingAgainReplacesTheProcess) {
  auto id = configure(R"({"startup": [{"grandchild": "/dev/null"}]})");
  ASSERT_TRUE(call("start_mcp_server", {{"id", id}}).ok);
  EXPECT_EQ(processes_marked(mark_), 2);
  ASSERT_TRUE(call("start_mcp_server", {{"id", id}}).ok);
  // Both starts use the same entry and therefore the same mark. Until the first pair has ended the
  // count can be as high as four, so it is retried until it falls to two.
  EXPECT_TRUE(eventually([&] { return processes_marked(mark_) == 2; }));  // the old pair is gone
  EXPECT_TRUE(running(id));
  ASSERT_TRUE(call("stop_mcp_server", {{"id", id}}).ok);
}

TEST_F(McpCommands, RemovedWhileStartingLeavesNothingRunning) {
  auto go = home_.path() / "go";
  // The fake answers tools/list only once the file exists. The start can't complete before the
  // test allows it, which fixes the order without relying on timing.
  auto id = configure(R"({"on": {"tools/list": [{"wait_for_file": ")" + go.string() + R"("}, {"default": true}]}})");
  std::promise<Reply> started;
  // The callback form returns without waiting for the start, leaving this thread free to remove
  // the entry. The promise is captured by reference, so the reply has to be collected before it
  // goes out of scope.
  app_->dispatcher().call("start_mcp_server", {{"id", id}}, [&](Reply r) { started.set_value(std::move(r)); });
  ASSERT_TRUE(call("remove_mcp_server", {{"id", id}}).ok);
  // Written only after the removal was answered, so the start resumes with its entry already gone.
  // It then has to discard the process it started and report the id as unknown.
  test::write_text(go, "");
  auto reply = started.get_future().get();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "Server not found");
  EXPECT_FALSE(running(id));
  EXPECT_TRUE(eventually([&] { return processes_marked(mark_) == 0; }));
}

TEST_F(McpCommands, AStopDuringTheHandshakeWins) {
  auto go = home_.path() / "go";
  auto id = configure(R"({"on": {"initialize": [{"wait_for_file": ")" + go.string() + R"("}, {"default": true}]}})");
  std::promise<Reply> started;
  app_->dispatcher().call("start_mcp_server", {{"id", id}}, [&](Reply r) { started.set_value(std::move(r)); });
  // The process has to exist before the stop is sent. Otherwise the stop could come ahead of the
  // start and find nothing to end.
  ASSERT_TRUE(eventually([&] { return processes_marked(mark_) == 1; }));  // in its handshake
  // Answered while the handshake is still held up, so a stop doesn't wait for the start to finish.
  auto stopped = call("stop_mcp_server", {{"id", id}});
  EXPECT_TRUE(stopped.ok) << stopped.text;
  test::write_text(go, "");
  auto reply = started.get_future().get();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "Server " + id + " was stopped while starting");
  EXPECT_FALSE(running(id));
  EXPECT_TRUE(eventually([&] { return processes_marked(mark_) == 0; }));

  // A start after the stop is not affected by it.
  auto again = call("start_mcp_server", {{"id", id}});
  EXPECT_TRUE(again.ok) << again.text;
  EXPECT_TRUE(running(id));
  EXPECT_TRUE(call("stop_mcp_server", {{"id", id}}).ok);
}

TEST_F(McpCommands, RepliesNestedTooDeeplyFailTheExchangeNotTheApp) {
  // One line of 100,000 nested brackets, far below the line bound.
  auto deep = [](const std::string& line) { return Json{{"deep", {{"depth", 100000}, {"line", line}}}}; };
  // Wraps the actions for one method in a script. In the lines given to deep, the @ marks where
  // the nested brackets go.
  auto script = [](const std::string& method, const Json& actions) {
    return Json{{"on", {{method, actions}}}}.dump();
  };
  // Ends before the column number, which depends on where in the line the nesting passes the
  // limit.
  const std::string refusal = "Failed to parse MCP response: parse error at line 1, column ";
  struct Case {
    const char* name;
    std::string script;
  };
  // The first two lines answer the pending requests, with ids 1 and 3. The third is a request from
  // the server whose id is the nested value. It ends the exchange as well, although a good reply
  // would follow it.
  const Case calls[] = {
      {"initialize", script("initialize", Json::array({deep(R"({"jsonrpc":"2.0","id":1,"result":@})")}))},
      {"tools/call", script("tools/call", Json::array({deep(R"({"jsonrpc":"2.0","id":3,"result":{"content":@}})")}))},
      {"a request's id", script("tools/call", Json::array({deep(R"({"jsonrpc":"2.0","id":@,"method":"roots/list"})"),
                                                          Json{{"default", true}}}))},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    auto id = configure(c.script);
    auto reply = call("call_mcp_tool", {{"id", id}, {"toolName", "echo"}, {"arguments", Json::object()}});
    EXPECT_FALSE(reply.ok);
    // A search backwards from position 0 can match only at the start, so this is a prefix test.
    // Failure output is cut to 200 characters because the reply may quote the long line.
    EXPECT_EQ(reply.text.rfind(refusal, 0), 0u) << reply.text.substr(0, 200);
    EXPECT_NE(reply.text.find("nesting deeper than 512 levels"), std::string::npos) << reply.text.substr(0, 200);
  }

  // A deep schema in tools/list: the start goes on without tools.
  auto id = configure(script(
      "tools/list", Json::array({deep(R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"t","inputSchema":@}]}})")})));
  auto reply = call("start_mcp_server", {{"id", id}});
  ASSERT_TRUE(reply.ok) << reply.text.substr(0, 200);
  EXPECT_EQ(reply.text, "[]");
  auto lines = log_lines(events_, "system");
  // Guards the index below, since size() - 2 would wrap around on a shorter list. The failure is
  // second to last because the count of tools found follows it.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind("Tools discovery failed: " + refusal, 0), 0u) << lines[lines.size() - 2].substr(0, 200);
  EXPECT_TRUE(call("stop_mcp_server", {{"id", id}}).ok);
}

TEST_F(McpCommands, TheListingGivesWhatARunningServersStartDiscovered) {
  const std::string echo =
      R"([{"name":"echo","description":"Echoes its arguments","input_schema":{"properties":{"text":{"type":"string"}},"type":"object"}}])";
  const Json too_deep = {{"deep", {{"depth", 100000}, {"line", R"({"jsonrpc":"2.0","id":2,"result":{"tools":@}})"}}}};
  struct Case {
    const char* name;
    std::string script;
    std::string tools;  // the listed tools while it runs
    std::string error;  // the start of the listed error while it runs; empty for null
    // Left empty, this matches every error, because searching for an empty string succeeds at
    // once.
    std::string names = "";  // also in the error
  };
  const Case cases[] = {
      {"tools", "", echo, ""},
      {"an error reply", R"({"on": {"tools/list": [{"error": {"code": -1, "message": "nope"}}]}})", "[]",
       "Tools discovery failed: MCP error -1: nope"},
      {"an answer nested too deeply", Json{{"on", {{"tools/list", Json::array({too_deep})}}}}.dump(), "[]",
       "Tools discovery failed: Failed to parse MCP response: parse error at line 1, column ",
       "nesting deeper than 512 levels (raw: {"},
  };
  // Gives the whole listed entry, or null when the id isn't there.
  auto listed = [&](const std::string& id) {
    for (const auto& s : Json::parse(call("list_mcp_servers", Json::object()).text)) {
      if (s["id"] == id) return s;
    }
    return Json();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = configure(c.script);
    EXPECT_EQ(listed(id)["tools"], Json::array());  // never started

    ASSERT_TRUE(call("start_mcp_server", {{"id", id}}).ok);
    // Asked again and again, as a page shown anew asks: the same answer each time.
    for (int visit = 0; visit < 2; ++visit) {
      auto server = listed(id);
      EXPECT_TRUE(server["running"]);
      EXPECT_EQ(server["tools"], Json::parse(c.tools));
      if (c.error.empty()) {
        EXPECT_TRUE(server["error"].is_null()) << server["error"];
      } else {
        std::string error = server["error"];
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error.substr(0, 200);
        EXPECT_NE(error.find(c.names), std::string::npos) << error.substr(0, 200);
        // The refused line is quoted only in part.
        EXPECT_LE(error.size(), kMcpDiscoveryErrorBytes + 3);
      }
    }

    ASSERT_TRUE(call("stop_mcp_server", {{"id", id}}).ok);
    // A stop clears what the start discovered, error included, so the entry looks as it did before
    // it was first started.
    auto stopped = listed(id);
    EXPECT_FALSE(stopped["running"]);
    EXPECT_EQ(stopped["tools"], Json::array());
    EXPECT_TRUE(stopped["error"].is_null());
  }
}

TEST_F(McpCommands, KeptServersEndWithTheApplication) {
  // A server that outlives the end of its input, with a process of its group that sleeps.
  auto id = configure(R"({"linger": true, "startup": [{"grandchild": "/dev/null"}]})");
  ASSERT_TRUE(call("start_mcp_server", {{"id", id}}).ok);
  EXPECT_EQ(processes_marked(mark_), 2);
  // The result counts servers, not processes: one here, though two processes end.
  EXPECT_EQ(kill_kept_mcp_servers(app_->mcp()), 1u);
  EXPECT_FALSE(running(id));
  EXPECT_TRUE(eventually([&] { return processes_marked(mark_) == 0; }));
}

TEST_F(McpCommands, AKeptServerDiesWhenTheApplicationIsKilled) {
  // The application in a process of its own starts a kept server that outlives the end of its input, from
  // a worker thread, and is then killed outright.
  auto id = configure(R"({"linger": true})");
  // The other process gets the id as an argument and the fixture's home as its HOME, so it works
  // on the entry configured above. Its own environment isn't given the mark, so only the server is
  // counted.
  ProcessOptions owner;
  owner.argv = {std::string(KESTRUNE_FAKES_DIR) + "/server-owner", "--mcp", id};
  owner.env["HOME"] = home_.path().string();
  owner.stdout_mode = Stdio::Pipe;
  owner.kill_on_drop = true;
  Process app = Process::spawn(owner);
  LineReader lines(app.stdout_fd());
  // Blocks until the owner reports the start, so the count after it can't be taken too early.
  EXPECT_EQ(lines.next(), std::optional<std::string>("started"));
  EXPECT_EQ(processes_marked(mark_), 1);
  // SIGKILL can't be caught, so no cleanup code of the application runs. The server also ignores
  // the end of its input, which rules that out as the reason for its death.
  app.kill(SIGKILL);
  EXPECT_EQ(app.wait().signal, SIGKILL);
  EXPECT_TRUE(eventually([&] { return processes_marked(mark_) == 0; }));
}

TEST_F(McpCommands, AServerThatEndsLeavesTheTable) {
  // The grandchild starts during the handshake. The server then answers tools/list, which lets the
  // start succeed, and exits 50 ms later with nobody having asked it to stop.
  auto id = configure(R"({"on": {"notifications/initialized": [{"grandchild": "/dev/null"}],
                                 "tools/list": [{"default": true}, {"sleep_ms": 50}, {"exit": 3}]}})");
  ASSERT_TRUE(call("start_mcp_server", {{"id", id}}).ok);
  EXPECT_TRUE(eventually([&] { return !running(id); }));
  // What it started went with it.
  EXPECT_TRUE(eventually([&] { return processes_marked(mark_) == 0; }));
}

TEST_F(McpCommands, AChattyKeptServerNeverBlocks) {
  auto touched = home_.path() / "flooded";
  // Each flood is 2,000,000 bytes, far more than a pipe holds by default, so the fake gets through
  // only if both streams are read all along. The file is touched after the second flood, so its
  // existence shows that the first was drained too.
  auto id = configure(R"({"on": {"tools/list": [{"default": true},
      {"flood": {"stream": "stdout", "bytes": 2000000}},
      {"flood": {"stream": "stderr", "bytes": 2000000, "then_touch": ")" + touched.string() + R"("}}]}})");
  ASSERT_TRUE(call("start_mcp_server", {{"id", id}}).ok);
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(touched); }));
  EXPECT_TRUE(running(id));
  ASSERT_TRUE(call("stop_mcp_server", {{"id", id}}).ok);
}

TEST_F(McpCommands, ErrorOutputStopsBeingShownAfterALineThatIsNotUtf8) {
  auto id = configure(R"({"startup": [{"stderr": "one"}, {"stderr_invalid_utf8": true}, {"stderr": "two"}],
                          "on": {"tools/list": [{"default": true}, {"stderr": "three"}]}})");
  ASSERT_TRUE(call("start_mcp_server", {{"id", id}}).ok);
  // Waits for the first line only; nothing more is expected. The comparison comes after the stop,
  // and neither "two" nor "three" may be in it.
  EXPECT_TRUE(eventually([&] { return !log_lines(events_, "stderr").empty(); }));
  ASSERT_TRUE(call("stop_mcp_server", {{"id", id}}).ok);
  EXPECT_EQ(log_lines(events_, "stderr"), std::vector<std::string>{"one"});
}

TEST_F(McpCommands, CallToolUsesAFreshProcess) {
  auto id = configure(R"({"startup": [{"stderr": "started"}]})");
  ASSERT_TRUE(call("start_mcp_server", {{"id", id}}).ok);
  // Only the kept server so far. The same count after the call shows that the process of the call
  // has ended and the kept one was left alone.
  EXPECT_EQ(processes_marked(mark_), 1);
  auto reply = call("call_mcp_tool", {{"id", id}, {"toolName", "echo"}, {"arguments", "text"}});
  ASSERT_TRUE(reply.ok) << reply.text;
  // The fake's echo tool returns the params it received as text. The plain string given as
  // arguments is still a string there.
  EXPECT_EQ(reply.text, R"({"content":[{"text":"{\"arguments\":\"text\",\"name\":\"echo\"}","type":"text"}]})");
  EXPECT_TRUE(running(id));
  EXPECT_EQ(processes_marked(mark_), 1);
  // Only the kept process's error output is shown.
  EXPECT_TRUE(eventually([&] { return !log_lines(events_, "stderr").empty(); }));
  ASSERT_TRUE(call("stop_mcp_server", {{"id", id}}).ok);
  // The process of the call runs the same startup and writes "started" too, so a second line here
  // would mean that its output had been relayed.
  EXPECT_EQ(log_lines(events_, "stderr"), std::vector<std::string>{"started"});

  EXPECT_EQ(call("call_mcp_tool", {{"id", "nobody"}, {"toolName", "echo"}, {"arguments", nullptr}}).text,
            "Server not found");
}

TEST_F(McpCommands, CallToolTimesOut) {
  auto id = configure(R"({"on": {"tools/call": [{"sleep_ms": 600000}]}})");
  // Replaces the five seconds from SetUp before the call is made. The server was never started, so
  // the only process is the one of the call, and TearDown checks that it has gone.
  app_->mcp().set_reply_allowance(200ms);
  auto reply = call("call_mcp_tool", {{"id", id}, {"toolName", "echo"}, {"arguments", Json::object()}});
  EXPECT_EQ(reply.text, "Timeout waiting for MCP server response");
}

TEST_F(McpCommands, InstallAndStart) {
  auto config = fake_config(R"({"startup": [{"grandchild": "/dev/null"}]})");
  marks_.push_back(config.env["KESTRUNE_TEST_MARK"]);
  auto reply = call("install_and_start_mcp_server",
                    {{"name", "Fake"}, {"command", config.command}, {"args", {"a", "b"}}, {"env", config.env}});
  ASSERT_TRUE(reply.ok) << reply.text;
  auto result = Json::parse(reply.text);
  std::string id = result["id"];
  // Checked on the raw text, because it is about id being the first key of the answer.
  EXPECT_EQ(reply.text.substr(0, 7), R"({"id":")");
  EXPECT_EQ(result["tools"].size(), 1u);
  EXPECT_TRUE(running(id));
  auto listed = Json::parse(call("list_mcp_servers", Json::object()).text);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["enabled"], true);
  EXPECT_EQ(listed[0]["args"], Json::array({"a", "b"}));
  auto lines = log_lines(events_, "system");
  // Two lines come from the install, then the five of an ordinary start at positions 2 to 6, then
  // the closing line at 7.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "Starting: " + config.command + " a b");
  EXPECT_EQ(lines[1], "Process started. Waiting for initialization...");
  EXPECT_EQ(lines[2], "Initializing MCP protocol...");
  EXPECT_EQ(lines[7], "Server connected and ready.");
  ASSERT_TRUE(call("remove_mcp_server", {{"id", id}}).ok);
  EXPECT_FALSE(running(id));
}

TEST_F(McpCommands, InstallFailuresKeepTheEntry) {
  auto reply = call("install_and_start_mcp_server",
                    {{"name", "x"}, {"command", "/nonexistent/server"}, {"args", Json::array()}, {"env", Json::object()}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "Failed to start /nonexistent/server: No such file or directory (os error 2)");
  // The command and its arguments are joined with spaces, so with no arguments the first line ends
  // in one. The second gives only the system's text, while the reply also names the command.
  EXPECT_EQ(log_lines(events_, "system"),
            (std::vector<std::string>{"Starting: /nonexistent/server ",
                                      "Failed to start process: No such file or directory (os error 2)"}));

  auto config = fake_config(R"({"on": {"initialize": [{"raw": "{oops"}]}})");
  marks_.push_back(config.env["KESTRUNE_TEST_MARK"]);
  reply = call("install_and_start_mcp_server",
               {{"name", "y"}, {"command", config.command}, {"args", Json::array()}, {"env", config.env}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text.rfind("Failed to parse MCP response: ", 0), 0u) << reply.text;
  // The server is still alive and wrote no error output, so nothing is appended and the log and
  // the reply carry the same text.
  EXPECT_EQ(log_lines(events_, "system").back(), "Handshake failed: " + reply.text);

  auto listed = Json::parse(call("list_mcp_servers", Json::object()).text);
  // Both entries stay listed after their failed installs, neither of them running, so they can be
  // started again or removed by id.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_FALSE(listed[0]["running"]);
  EXPECT_FALSE(listed[1]["running"]);
}

}  // namespace
}  // namespace kestrune
