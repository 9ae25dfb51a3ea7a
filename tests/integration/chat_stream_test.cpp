/*
 * Runs run_chat_stream against a fake completions server and compares what comes out: the returned
 * reply, the events the page received, the request bodies the server saw and the tools that were
 * called. A test queues one scripted answer per expected request, adjusts the configs, tools or
 * page as needed, calls run() and then reads the recordings. The tool hooks are lambdas that write
 * into the fixture, so no real tool server is started. Recordings add up over several runs in one
 * test unless they are cleared. The last tests check the cut-off note and the message reader
 * directly, without a stream.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "chat/stream.h"
#include "platform/utf8.h"
#include "server/state.h"
#include "support/eventually.h"
#include "support/fake_completions.h"
#include "support/recording_sink.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using test::FakeCompletions;
using test::finish;
using test::kDone;
using test::text_delta;
using test::tool_delta;

// Members are built in declaration order and destroyed in reverse, so home_ exists before the
// server state and outlives it. The hooks in tools_ capture this and are meant to be used while
// the fixture lives.
class ChatStreamTest : public ::testing::Test {
 protected:
  ChatStreamTest() {
    ServerConfig config;
    // The fake server picks its port at run time, so the port has to be copied into the state
    // before the first run.
    config.port = static_cast<std::uint16_t>(fake_.port());
    state_.set_config(config);
    // Reads configs_ at call time, so a test can fill it after construction.
    tools_.load_config = [this] { return configs_; };
    // The id is recorded before the throw, so a server that cannot start still shows up in
    // discovered_. An id without an entry in server_tools_ yields an empty tool list, because
    // operator[] creates one.
    tools_.discover = [this](const McpServerConfig& c) {
      discovered_.push_back(c.id);
      if (c.command == "broken") throw std::runtime_error("cannot start");
      return server_tools_[c.id];
    };
    // The tool's name selects the outcome: "explode" throws, "refuse" returns a result flagged as
    // an error, and other names return the text "12:00". The call is recorded first, so calls_
    // also lists the ones that fail. It is stored as id:tool:arguments with the arguments as
    // compact JSON.
    tools_.call = [this](const McpServerConfig& c, const std::string& tool, const Json& arguments) -> Json {
      calls_.push_back(c.id + ":" + tool + ":" + dump_compact(arguments));
      if (tool == "explode") throw std::runtime_error("MCP error -32000: boom");
      if (tool == "refuse") return Json{{"content", Json::array()}, {"isError", true}};
      return Json{{"content", Json::array({Json{{"type", "text"}, {"text", "12:00"}}})}};
    };
  }

  // With no server ids the request offers no tools. The conversation id has to stay "conv-1",
  // since events() expects it on each event.
  ChatRequest request(std::vector<std::string> servers = {}) {
    ChatRequest r;
    r.conversation_id = "conv-1";
    r.model = "m.gguf";
    r.messages = {LLMMessage{"user", "hi", std::nullopt}};
    r.mcp_server_ids = std::move(servers);
    return r;
  }
  std::string run(const ChatRequest& r) { return run_chat_stream(state_, page_, tools_, r); }

  // Checks the event name and conversation id while collecting, so a test that reads events
  // through this helper or the two below also verifies the addressing.
  std::vector<OJson> events() {
    std::vector<OJson> out;
    for (auto& [name, payload] : page_.recorded.events()) {
      EXPECT_EQ(name, "chat-stream");
      EXPECT_EQ(payload["conversation_id"], "conv-1");
      out.push_back(payload);
    }
    return out;
  }
  // Leaves out end events and tool events; what remains are the text pieces as the page got them,
  // which shows how the text was grouped.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (auto& e : events()) {
      if (!e["done"].get<bool>() && !e.contains("tool_call")) out.push_back(e["content"]);
    }
    return out;
  }
  int end_events() {
    int n = 0;
    for (auto& e : events()) n += e["done"].get<bool>() ? 1 : 0;
    return n;
  }

  test::TempHome home_;
  FakeCompletions fake_;
  ServerState state_;
  // While behind is true the page counts as not having caught up, and streamed text is held back
  // and joined instead of being sent piece by piece.
  test::SlowPage page_;
  ChatTools tools_;
  std::vector<McpServerConfig> configs_;
  // Keyed by server id, so two config entries with the same id share one tool list.
  std::map<std::string, std::vector<McpTool>> server_tools_;
  std::vector<std::string> discovered_;
  std::vector<std::string> calls_;
};

TEST_F(ChatStreamTest, PlainAnswerInSeparateAndJoinedWrites) {
  // Four separate writes, so each delta is handled on its own and "Hel" and "lo" reach the page as
  // two events.
  fake_.add({200, {text_delta("Hel"), text_delta("lo"), finish("stop"), kDone}});
  EXPECT_EQ(run(request()), "Hello");
  EXPECT_EQ(texts(), (std::vector<std::string>{"Hel", "lo"}));
  // "stop" ends the round; the "[DONE]" piece that follows is discarded unread.
  ASSERT_EQ(end_events(), 1);
  auto end = events().back();
  // The speed differs from run to run, so the comparison stops right before its value; find()
  // returning 0 means the event starts with this text. It also pins the key order.
  EXPECT_EQ(dump_compact(end).find(R"({"conversation_id":"conv-1","content":"","done":true,"tokens_per_second":)"), 0u);
  EXPECT_TRUE(end["tokens_per_second"].is_number());
  EXPECT_FALSE(end.contains("tool_call"));

  // Without this the second run's events would be counted together with the first run's.
  page_.recorded.clear();
  // The same answer in a single write. A piece that has already arrived is processed to its end,
  // so the [DONE] behind "stop" is seen this time and adds its own end event.
  fake_.add({200, {text_delta("Hel") + text_delta("lo") + finish("stop") + kDone}});
  EXPECT_EQ(run(request()), "Hello");
  EXPECT_EQ(texts(), (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_EQ(end_events(), 2) << "stop and [DONE] in one piece give two end events";

  const auto body = parse_strict(fake_.bodies().back());
  // The whole body is compared as text, which also fixes the alphabetical key order and shows that
  // a message without tool calls carries no such field.
  EXPECT_EQ(fake_.bodies().back(),
            R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"m.gguf","stream":true})");
  EXPECT_FALSE(body.contains("tools"));
}

// Two rounds with a page that never catches up. Waiting text has to leave before a tool event or
// an end event, or the page would show the tool call ahead of the words that led to it.
TEST_F(ChatStreamTest, TextThatWaitsForThePageGoesOutJoinedAndInOrder) {
  configs_ = {McpServerConfig{"s1", "clock", "clock-server", {}, {}, true}};
  server_tools_["s1"] = {McpTool{"get_time", "", std::nullopt}};
  std::string burst;
  std::string burst_text;
  for (int i = 0; i < 500; ++i) {
    burst += text_delta("w" + std::to_string(i) + " ");
    burst_text += "w" + std::to_string(i) + " ";
  }
  // The first round ends with "tool_calls", which sends no end event to the page; that is why the
  // expected list has its ends at the very bottom.
  fake_.add({200, {burst, text_delta("more"), tool_delta(0, {{"function", {{"name", "get_time"}, {"arguments", "{}"}}}}),
                   finish("tool_calls")}});
  fake_.add({200, {burst, text_delta("end") + finish("stop") + kDone}});
  page_.behind = true;  // the page takes nothing in until the command ends

  // The reply joins the rounds with a newline. The newline belongs to the returned text and is not
  // part of the text events compared below.
  EXPECT_EQ(run(request({"s1"})), burst_text + "more\n" + burst_text + "end");
  // Each event sends the text that waited before it; the stream's own end events come last.
  std::vector<std::string> sent;
  for (auto& e : events()) {
    if (e.contains("tool_call")) sent.push_back("tool " + e["tool_call"]["status"].get<std::string>());
    else if (e["done"].get<bool>()) sent.push_back("end");
    else sent.push_back("text " + e["content"].get<std::string>());
  }
  // 501 deltas of round one become a single text event, as do the 501 of round two. The two ends
  // come from "stop" and [DONE] sharing a piece.
  EXPECT_EQ(sent, (std::vector<std::string>{"text " + burst_text + "more", "tool calling", "tool done",
                                            "text " + burst_text + "end", "end", "end"}));
}

TEST_F(ChatStreamTest, TextGoesOutAsSoonAsThePageHasCaughtUp) {
  FakeCompletions::Answer answer{200, {text_delta("one"), text_delta("two"), text_delta("three"), text_delta("four"), finish("stop")}};
  page_.behind = true;
  // The hook runs before piece i is written, so at i == 1 only "one" has been sent.
  answer.before_piece = [this](std::size_t i) {
    if (i == 1) {
      // The page catches up while the stream pauses: "one" does not wait for "two".
      page_.behind = false;
      // Waits until "one" has been recorded before letting "two" be written. If held text were
      // released only by the next delta, this wait would not see its event.
      test::eventually([this] { return page_.recorded.events().size() == 1; });
    } else if (i == 2) {
      page_.behind = true;  // "two" went out at once; "three" and "four" wait together
    }
  };
  fake_.add(answer);
  EXPECT_EQ(run(request()), "onetwothreefour");
  EXPECT_EQ(texts(), (std::vector<std::string>{"one", "two", "threefour"}));
  EXPECT_TRUE(events().back()["done"].get<bool>());
}

// Feeds the line reader input that is split, malformed or unusual, and checks that one bad line
// costs its own text and nothing after it.
TEST_F(ChatStreamTest, LinesAcrossPiecesAndOddPayloads) {
  const std::string euro = "\xE2\x82\xAC";
  std::string line = text_delta("price " + euro);
  // The euro sign is three bytes long; the first piece ends after its first byte and the second
  // starts with the other two. Text must be decoded per full line, not per piece, to survive this.
  std::size_t cut = line.find(euro) + 1;  // split inside the euro sign
  // The fractional token count makes the whole payload unreadable, so its content "lost" is
  // dropped along with it.
  std::string bad_usage = "data: {\"choices\":[{\"delta\":{\"content\":\"lost\"}}],\"usage\":{\"total_tokens\":1.5}}\n\n";
  // A data line without the space after the colon is not taken as data, so "nospace" does not
  // appear in the reply.
  std::string no_space = "data:{\"choices\":[{\"delta\":{\"content\":\"nospace\"}}]}\n\n";
  // Empty content lets the reasoning text through as ordinary text. In the next line both fields
  // are filled, and content wins: "a" is kept and "x" is not.
  std::string reasoning = "data: {\"choices\":[{\"delta\":{\"content\":\"\",\"reasoning_content\":\"think \"}}]}\n\n";
  std::string both = "data: {\"choices\":[{\"delta\":{\"content\":\"a\",\"reasoning_content\":\"x\"}}]}\n\n";
  fake_.add({200,
             {": comment\nevent: message\n" + line.substr(0, cut), line.substr(cut), bad_usage, no_space,
              "data: {not json}\n\n", "data: {\"choices\":null}\n\n", reasoning, both,
              kDone + text_delta("never read")}});
  // Of all the payloads above, three leave text: the split line, the reasoning and the one with
  // both fields. What follows [DONE] in the same piece is not read.
  EXPECT_EQ(run(request()), "price " + euro + "think a");
  EXPECT_EQ(texts(), (std::vector<std::string>{"price " + euro, "think ", "a"}));
  EXPECT_EQ(end_events(), 1);
}

// Follows one tool call through the whole loop: assembled from fragments, run, answered to the
// model in a second request and shown to the page.
TEST_F(ChatStreamTest, ToolRoundEndToEnd) {
  configs_ = {McpServerConfig{"s1", "clock", "clock-server", {}, {}, true}};
  // The second tool has no schema; the request then offers it with an empty object schema, as the
  // expected text further down shows.
  server_tools_["s1"] = {McpTool{"get_time", "Current time", Json{{"type", "object"}, {"properties", {{"zone", {{"type", "string"}}}}}}},
                         McpTool{"no_schema", "", std::nullopt}};
  // Fragments with the same index belong to one call and are appended: "get_" and "time" give the
  // name, and the argument parts give {"zone":"UTC","a":0,"a":1}. The repeated key keeps its last
  // value, so the tool receives a = 1.
  fake_.add({200,
             {text_delta("Let me check."), tool_delta(0, {{"id", "c1"}, {"function", {{"name", "get_"}}}}),
              tool_delta(0, {{"function", {{"name", "time"}, {"arguments", "{\"zone\":"}}}}),
              tool_delta(0, {{"function", {{"arguments", "\"UTC\",\"a\":0,\"a\":1}"}}}}), finish("tool_calls"), kDone}});
  fake_.add({200, {text_delta("It is noon."), finish("stop")}});

  EXPECT_EQ(run(request({"s1"})), "Let me check.\nIt is noon.");
  EXPECT_EQ(calls_, (std::vector<std::string>{"s1:get_time:{\"a\":1,\"zone\":\"UTC\"}"}));

  auto bodies = fake_.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  const std::string tools =
      R"("tools":[{"function":{"description":"Current time","name":"get_time","parameters":{"properties":{"zone":{"type":"string"}},"type":"object"}},"type":"function"},)"
      R"({"function":{"description":"","name":"no_schema","parameters":{"properties":{},"type":"object"}},"type":"function"}])";
  // The history grows by two messages: the assistant's text with its call, the arguments being an
  // object rather than a string, and the tool's result as JSON text inside a string. The tools are
  // offered again in the second round.
  EXPECT_EQ(bodies[1],
            R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"},)"
            R"({"content":"Let me check.","role":"assistant","tool_calls":[{"function":{"arguments":{"a":1,"zone":"UTC"},"name":"get_time"},"id":"c1","type":"function"}]},)"
            R"({"content":"{\"content\":[{\"text\":\"12:00\",\"type\":\"text\"}]}","role":"tool"}],"model":"m.gguf","stream":true,)" +
                tools + "}");

  std::vector<std::string> tool_events;
  for (auto& e : events()) {
    if (e.contains("tool_call")) tool_events.push_back(dump_compact(e["tool_call"]));
  }
  // Here the arguments and the result are strings holding JSON. The first event has a null result
  // because it is sent before the tool runs.
  EXPECT_EQ(tool_events, (std::vector<std::string>{
                             R"({"name":"get_time","arguments":"{\"a\":1,\"zone\":\"UTC\"}","result":null,"status":"calling"})",
                             R"({"name":"get_time","arguments":"{\"a\":1,\"zone\":\"UTC\"}","result":"{\"content\":[{\"text\":\"12:00\",\"type\":\"text\"}]}","status":"done"})"}));
}

// Covers a tool nobody offers, a tool that throws, one that reports an error, and a server that
// cannot start. None of them stops the chat; the model gets the error text as the tool's answer.
TEST_F(ChatStreamTest, ToolFailuresAreReportedAndTheChatGoesOn) {
  configs_ = {McpServerConfig{"s1", "a", "cmd", {}, {}, true}, McpServerConfig{"s2", "b", "cmd", {}, {}, false},
              McpServerConfig{"s3", "c", "broken", {}, {}, true}};
  server_tools_["s1"] = {McpTool{"explode", "", std::nullopt}, McpTool{"shared", "", std::nullopt}};
  server_tools_["s2"] = {McpTool{"shared", "", std::nullopt}, McpTool{"refuse", "", std::nullopt}};
  // Calls streamed at indexes 3, 1, 0, 2 run in index order; a nameless call is dropped.
  fake_.add({200,
             {tool_delta(3, {{"function", {{"name", "shared"}, {"arguments", "{"}}}}),
              tool_delta(1, {{"function", {{"name", "explode"}, {"arguments", ""}}}}),
              tool_delta(0, {{"function", {{"name", "unknown_tool"}}}}), tool_delta(2, {{"function", {{"name", "refuse"}}}}),
              tool_delta(4, {{"function", {{"arguments", "{}"}}}}), finish("tool_calls")}});
  fake_.add({200, {text_delta("done"), kDone}});

  // "missing" matches no config, so no discovery is tried for it, while s2 is used although its
  // last config field is false. The first round had no text, yet its newline is still added.
  EXPECT_EQ(run(request({"s1", "missing", "s2", "s3"})), "\ndone");
  EXPECT_EQ(discovered_, (std::vector<std::string>{"s1", "s2", "s3"}));
  // The later server wins a shared tool name; arguments that never close become an empty object.
  EXPECT_EQ(calls_, (std::vector<std::string>{"s1:explode:{}", "s2:refuse:{}", "s2:shared:{}"}));

  std::vector<std::string> finished;
  for (auto& e : events()) {
    if (e.contains("tool_call") && e["tool_call"]["status"] != "calling") {
      finished.push_back(e["tool_call"]["status"].get<std::string>() + " " + e["tool_call"]["result"].get<std::string>());
    }
  }
  // Index order again: 0 is the unknown tool, 1 throws, 2 returns an error flag and 3 succeeds. A
  // flagged result keeps its full JSON, while an exception becomes "Error: " and its message.
  EXPECT_EQ(finished, (std::vector<std::string>{"error Error: No MCP server found for tool unknown_tool",
                                                "error Error: MCP error -32000: boom",
                                                R"(error {"content":[],"isError":true})",
                                                R"(done {"content":[{"text":"12:00","type":"text"}]})"}));
  auto second = parse_strict(fake_.bodies()[1]);
  // Message 0 is the user's, 1 is the assistant's with the calls, and 2 is the answer to the first
  // call.
  EXPECT_EQ(second["messages"][2], (Json{{"content", "Error: No MCP server found for tool unknown_tool"}, {"role", "tool"}}));
  // The offered list names the shared tool twice.
  int shared = 0;
  for (auto& t : second["tools"]) shared += t["function"]["name"] == "shared" ? 1 : 0;
  EXPECT_EQ(shared, 2);
}

TEST_F(ChatStreamTest, ToolCallsUseTheFirstEntryOfTheirServerAndOnlyABooleanIsErrorFails) {
  // Two entries with the same id (edited by hand): discovery and calls both use the first.
  configs_ = {McpServerConfig{"s1", "first", "cmd-1", {}, {}, true}, McpServerConfig{"s1", "second", "cmd-2", {}, {}, true}};
  server_tools_["s1"] = {McpTool{"odd_flag", "", std::nullopt}, McpTool{"refuse", "", std::nullopt}};
  std::vector<std::string> commands;
  // Replaces the fixture's hook to record the command, since the two entries share an id and
  // calls_ could not tell them apart.
  tools_.call = [&](const McpServerConfig& c, const std::string& tool, const Json&) -> Json {
    commands.push_back(c.command + ":" + tool);
    if (tool == "refuse") return Json{{"content", Json::array()}, {"isError", true}};
    // The flag is a string here, not a boolean, so the call counts as done.
    return Json{{"content", Json::array()}, {"isError", "no"}};
  };
  fake_.add({200,
             {tool_delta(0, {{"function", {{"name", "odd_flag"}, {"arguments", "{}"}}}}),
              tool_delta(1, {{"function", {{"name", "refuse"}, {"arguments", "{}"}}}}), finish("tool_calls")}});
  fake_.add({200, {text_delta("ok"), finish("stop")}});

  EXPECT_EQ(run(request({"s1"})), "\nok");
  EXPECT_EQ(commands, (std::vector<std::string>{"cmd-1:odd_flag", "cmd-1:refuse"}));
  std::vector<std::string> finished;
  for (auto& e : events()) {
    if (e.contains("tool_call") && e["tool_call"]["status"] != "calling") {
      finished.push_back(e["tool_call"]["status"].get<std::string>() + " " + e["tool_call"]["result"].get<std::string>());
    }
  }
  EXPECT_EQ(finished, (std::vector<std::string>{R"(done {"content":[],"isError":"no"})",
                                                R"(error {"content":[],"isError":true})"}));
}

// Pins the trace text exactly, so a change in wording or order fails here.
TEST_F(ChatStreamTest, TraceLinesOnStandardError) {
  configs_ = {McpServerConfig{"s1", "clock", "cmd", {}, {}, true}};
  server_tools_["s1"] = {McpTool{"get_time", "", std::nullopt}};
  fake_.add({200,
             {text_delta("Hm"), tool_delta(0, {{"function", {{"name", "get_time"}, {"arguments", "{}"}}}}),
              tool_delta(1, {{"function", {{"arguments", "{}"}}}}), finish("tool_calls")}});
  fake_.add({200, {text_delta("It is noon.") + finish("stop") + kDone}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(request({"s1"})), "Hm\nIt is noon.");
  // Round 1 starts with three messages: the user's, the assistant's and the tool's answer. The
  // nameless call at index 1 is already gone from the count of round 0. The lengths are those of
  // "Hm" and "It is noon.", 2 and 11.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[chat_stream] round 0 starting, messages: 1\n"
            "[SSE] finish_reason: tool_calls\n"
            "[chat_stream] round 0 done, response len: 2, tool_calls: 1\n"
            "[chat_stream] round 1 starting, messages: 3\n"
            "[SSE] finish_reason: stop\n"
            "[SSE] received [DONE], tokens: 1\n"
            "[chat_stream] round 1 done, response len: 11, tool_calls: 0\n"
            "[chat_stream] no tool calls, breaking\n");
}

TEST_F(ChatStreamTest, TenRoundsAtMost) {
  configs_ = {McpServerConfig{"s1", "a", "cmd", {}, {}, true}};
  server_tools_["s1"] = {McpTool{"again", "", std::nullopt}};
  // This answer is repeated for each request, so the model would ask for the tool forever. It has
  // no finish reason; [DONE] alone ends the round and the call still runs.
  fake_.add({200, {text_delta("r"), tool_delta(0, {{"function", {{"name", "again"}, {"arguments", "{}"}}}}), kDone}});
  fake_.repeat_last();
  EXPECT_EQ(run(request({"s1"})), "r\nr\nr\nr\nr\nr\nr\nr\nr\nr\n");
  EXPECT_EQ(fake_.bodies().size(), 10u);
  // The tenth round's call is run as well, although no request follows that could carry its result
  // to the model.
  EXPECT_EQ(calls_.size(), 10u);
}

// Each failure has to surface as a CommandError with a readable message. FAIL() after run()
// catches the case where nothing is thrown.
TEST_F(ChatStreamTest, Failures) {
  fake_.add({500, {"abc"}});
  try {
    run(request());
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Chat failed (500 Internal Server Error): abc");
  }

  // A conversation longer than the server's context: the server's answer, then what the user can do. Newer
  // servers name the error's type, older ones only say it.
  const std::string overflow =
      R"({"error":{"code":400,"message":"request (5012 tokens) exceeds the available context size (4096 tokens), try increasing it","type":"exceed_context_size_error","n_prompt_tokens":5012,"n_ctx":4096}})";
  // The first body names the error's type, the second can be recognized by its message alone. Both
  // must get the advice after the unchanged server answer.
  for (const std::string& body : {overflow, std::string(R"({"error":{"code":400,"message":"the request exceeds the available context size, try increasing it","type":"invalid_request_error"}})")}) {
    fake_.add({400, {body}});
    try {
      run(request());
      FAIL();
    } catch (const CommandError& e) {
      EXPECT_EQ(e.what(), "Chat failed (400 Bad Request): " + body + "\n\n" + kContextOverflowAdvice);
    }
  }
  fake_.add({400, {R"({"error":{"code":400,"message":"bad grammar","type":"invalid_request_error"}})"}});
  try {
    run(request());
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()).find("Local Server"), std::string::npos) << "only an overflow gets the advice";
  }

  // The config is loaded for requests that name servers, so this failure needs "s1". Its message
  // is passed on without a prefix.
  tools_.load_config = []() -> std::vector<McpServerConfig> { throw std::runtime_error("Failed to parse config: bad"); };
  try {
    run(request({"s1"}));
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Failed to parse config: bad");
  }
  // One request for the 500, two for the overflows and one for the bad grammar make four.
  EXPECT_EQ(fake_.bodies().size(), 4u) << "no request after a failed discovery";

  ServerConfig closed;
  // Nothing is expected to listen on port 1, so the connection itself fails.
  closed.port = 1;
  state_.set_config(closed);
  EXPECT_THROW(run(request()), CommandError);
}

TEST_F(ChatStreamTest, ArgumentsNestedTooDeeplyAreReadAsNoArguments) {
  configs_ = {McpServerConfig{"s1", "clock", "clock-server", {}, {}, true}};
  server_tools_["s1"] = {McpTool{"get_time", "", std::nullopt}};
  // 200000 bytes stay below the 262144 allowed for arguments, so it is the depth that is refused
  // here, not the size. Code that recurses per level could run out of stack on such a value.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  fake_.add({200, {tool_delta(0, {{"id", "c1"}, {"function", {{"name", "get_time"}, {"arguments", deep}}}}),
                   finish("tool_calls"), kDone}});
  fake_.add({200, {text_delta("done"), finish("stop")}});

  EXPECT_EQ(run(request({"s1"})), "\ndone");
  // The tool is still called, with an empty object.
  EXPECT_EQ(calls_, (std::vector<std::string>{"s1:get_time:{}"}));
}

TEST_F(ChatStreamTest, ALineThatNeverEndsFailsTheChat) {
  // Comment lines cost nothing; one line past the bound ends the chat.
  std::string comments;
  for (int i = 0; i < 10000; ++i) comments += ": keep-alive\n";
  // Neither x piece has a line break, and neither passes the bound alone. Together they do, so the
  // length has to be counted over the unfinished line and not per piece.
  fake_.add({200, {comments, text_delta("partial"), std::string(kSseMaxLineBytes / 2, 'x'),
                   std::string(kSseMaxLineBytes / 2 + 1, 'x')}});
  page_.behind = true;  // the text read before the failure still goes out, though the page was behind
  try {
    run(request());
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Chat failed: response line too long");
  }
  EXPECT_EQ(texts(), (std::vector<std::string>{"partial"}));
}

// A successful answer without any data gives an empty reply and no events at all, not even an end
// event.
TEST_F(ChatStreamTest, EmptyBodyEndsTheChat) {
  fake_.add({200, {}});
  EXPECT_EQ(run(request()), "");
  EXPECT_TRUE(events().empty());
}

// Checks that the limit cuts on a character boundary, that the note is added once, and that the
// stored reply, the returned one and the page's text are the same.
TEST_F(ChatStreamTest, AReplyPastItsLimitEndsThereWithANote) {
  // Pieces of a three-byte character, so the limit falls inside one.
  const std::string euro = "\xE2\x82\xAC";
  std::string mib;
  // 349525 characters of three bytes make 1048575 bytes, so the six pieces hold 6291450 bytes of
  // text in total.
  for (std::size_t i = 0; i < 1024 * 1024 / 3; ++i) mib += euro;
  FakeCompletions::Answer answer{200, {}};
  for (int i = 0; i < 6; ++i) answer.pieces.push_back(text_delta(mib));
  answer.pieces.push_back(finish("stop"));
  fake_.add(answer);
  std::vector<std::string> kept;
  ChatRequest r = request();
  r.keep_reply = [&](const std::string& text) { kept.push_back(text); };

  const std::string reply = run(r);
  ASSERT_GT(reply.size(), std::string(kChatReplyCutNote).size());
  const std::string text = reply.substr(0, reply.size() - std::string(kChatReplyCutNote).size());
  EXPECT_EQ(reply.substr(text.size()), kChatReplyCutNote);
  EXPECT_LE(text.size(), kChatReplyMaxBytes);
  // The kept text fills the limit except for at most two bytes, the most that dropping a split
  // three-byte character can cost. The note is added on top of the limit.
  EXPECT_GT(text.size(), kChatReplyMaxBytes - 3);
  EXPECT_TRUE(utf8_valid(text));
  EXPECT_EQ(kept, std::vector<std::string>{reply});
  // The page got the same text, the note, and an end.
  std::string sent;
  for (const auto& piece : texts()) sent += piece;
  EXPECT_EQ(sent, reply);
  EXPECT_TRUE(events().back()["done"].get<bool>());
}

TEST_F(ChatStreamTest, ToolCallsPastTheLimitAreNotRun) {
  configs_ = {McpServerConfig{"s1", "clock", "clock-server", {}, {}, true}};
  server_tools_["s1"] = {McpTool{"get_time", "", std::nullopt}};
  // One call's arguments past their own bound: the tool is not called, the model hears why.
  const std::string big = "{\"a\":\"" + std::string(kChatToolTextMaxBytes, 'x') + "\"}";
  fake_.add({200, {tool_delta(0, {{"id", "c1"}, {"function", {{"name", "get_time"}, {"arguments", big}}}}),
                   finish("tool_calls")}});
  // Calls streamed past the reply's limit: the reply ends, nothing is run.
  FakeCompletions::Answer flood{200, {}};
  // Twenty pieces of 262144 spaces are 5242880 bytes of arguments and no text, which shows that
  // arguments count toward the reply's limit too.
  for (int i = 0; i < 20; ++i) {
    flood.pieces.push_back(tool_delta(1, {{"function", {{"name", "get_time"}, {"arguments", std::string(kChatToolTextMaxBytes, ' ')}}}}));
  }
  flood.pieces.push_back(finish("tool_calls"));
  fake_.add(flood);

  // The newline closes the first round, whose text was empty; the note comes from the second.
  EXPECT_EQ(run(request({"s1"})), std::string("\n") + kChatReplyCutNote);
  EXPECT_TRUE(calls_.empty());
  auto second = parse_strict(fake_.bodies()[1]);
  // The oversized arguments are not sent back to the model; an empty object takes their place in
  // the history.
  EXPECT_EQ(second["messages"][1]["tool_calls"][0]["function"]["arguments"], Json::object());
  EXPECT_EQ(second["messages"][2]["content"],
            "Error: The arguments of tool get_time passed " + std::to_string(kChatToolTextMaxBytes) +
                " bytes; the tool was not called");
  // The reply ended in the second round, so there is no third request.
  EXPECT_EQ(fake_.bodies().size(), 2u);
}

TEST_F(ChatStreamTest, ARoundRunsItsFirstCallsUpToTheBoundAndAnswersTheRestWithANote) {
  configs_ = {McpServerConfig{"s1", "clock", "clock-server", {}, {}, true}};
  server_tools_["s1"] = {McpTool{"get_time", "", std::nullopt}};
  // Past the bound, calls of every kind are not run, a call to an unknown tool included.
  const std::size_t asked = kChatToolCallsPerRound + 6;
  std::string burst;
  for (std::size_t i = 0; i < asked; ++i) {
    const std::string name = i == asked - 1 ? "unknown_tool" : "get_time";
    // The number in the arguments marks each call, so the checks below can tell which ones ran and
    // in what order.
    burst += tool_delta(static_cast<int>(i), {{"function", {{"name", name}, {"arguments", "{\"n\":" + std::to_string(i) + "}"}}}});
  }
  fake_.add({200, {text_delta("Many."), burst, finish("tool_calls")}});
  fake_.add({200, {text_delta("done"), finish("stop")}});

  EXPECT_EQ(run(request({"s1"})), "Many.\ndone");

  ASSERT_EQ(calls_.size(), kChatToolCallsPerRound);
  EXPECT_EQ(calls_.front(), "s1:get_time:{\"n\":0}");
  EXPECT_EQ(calls_.back(), "s1:get_time:{\"n\":" + std::to_string(kChatToolCallsPerRound - 1) + "}");

  // Each call asked for is answered to the model, in order: the run ones with their results, the rest with the note.
  auto second = parse_strict(fake_.bodies().at(1));
  const Json& messages = second["messages"];
  // The user's message and the assistant's come first, then one answer per call asked for, skipped
  // calls included.
  ASSERT_EQ(messages.size(), 2 + asked);
  EXPECT_EQ(messages[1]["tool_calls"].size(), asked);
  for (std::size_t i = 0; i < asked; ++i) {
    const Json& answer = messages[2 + i];
    EXPECT_EQ(answer["role"], "tool");
    // Compares two booleans: the content is the note exactly when the index is at or past the
    // bound.
    EXPECT_EQ(answer["content"] == kChatToolCallNotRunNote, i >= kChatToolCallsPerRound) << i;
  }

  // The page sees the run calls as before and each of the rest once, as not run, with its arguments.
  std::map<std::string, std::size_t> statuses;
  std::vector<std::string> skipped;
  for (auto& e : events()) {
    if (!e.contains("tool_call")) continue;
    const auto& call = e["tool_call"];
    ++statuses[call["status"].get<std::string>()];
    if (call["status"] == "skipped") {
      EXPECT_EQ(call["result"], kChatToolCallNotRunNote);
      skipped.push_back(call["name"].get<std::string>() + " " + call["arguments"].get<std::string>());
    }
  }
  // Comparing the whole map also rules out other statuses: the unknown tool past the bound is
  // "skipped", not "error". Skipped calls add nothing to "calling".
  EXPECT_EQ(statuses, (std::map<std::string, std::size_t>{
                          {"calling", kChatToolCallsPerRound}, {"done", kChatToolCallsPerRound}, {"skipped", 6}}));
  ASSERT_EQ(skipped.size(), 6u);
  EXPECT_EQ(skipped.front(), "get_time {\"n\":" + std::to_string(kChatToolCallsPerRound) + "}");
  EXPECT_EQ(skipped.back(), "unknown_tool {\"n\":" + std::to_string(asked - 1) + "}");
}

TEST_F(ChatStreamTest, AHugeToolResultIsCutForTheModelAndThePage) {
  configs_ = {McpServerConfig{"s1", "clock", "clock-server", {}, {}, true}};
  server_tools_["s1"] = {McpTool{"get_time", "", std::nullopt}};
  // 3 MiB of plain one-byte letters, so the cut falls exactly on the bound and the offsets below
  // are exact.
  const Json huge{{"content", Json::array({Json{{"type", "text"}, {"text", std::string(3 * 1024 * 1024, 'r')}}})}};
  tools_.call = [&](const McpServerConfig&, const std::string&, const Json&) -> Json { return huge; };
  fake_.add({200, {tool_delta(0, {{"id", "c1"}, {"function", {{"name", "get_time"}, {"arguments", "{}"}}}}),
                   finish("tool_calls")}});
  fake_.add({200, {text_delta("ok"), finish("stop")}});

  EXPECT_EQ(run(request({"s1"})), "\nok");
  const std::string passed = parse_strict(fake_.bodies()[1])["messages"][2]["content"];
  EXPECT_LT(passed.size(), kChatToolTextMaxBytes + 200);
  // rfind with position 0 can match at the start only, so this is a prefix test: the kept part is
  // the beginning of the result's JSON.
  EXPECT_EQ(passed.rfind(R"({"content":[{"text":"rrrr)", 0), 0u);
  // The size in the note is that of the full result as compact JSON, not of the text inside it or
  // of the kept part.
  EXPECT_EQ(passed.substr(kChatToolTextMaxBytes), "\n[Cut: the result holds " + std::to_string(dump_compact(huge).size()) +
                                                    " bytes; the first 262144 are kept.]");
  for (auto& e : events()) {
    if (e.contains("tool_call") && e["tool_call"]["status"] == "done") {
      EXPECT_EQ(e["tool_call"]["result"], passed);
    }
  }
}

// keep_reply must get what had arrived before a failure, with the cause attached, and must not be
// called when nothing had arrived.
TEST_F(ChatStreamTest, WhatCameOfAFailedReplyIsKeptMarkedAsCutOff) {
  configs_ = {McpServerConfig{"s1", "clock", "clock-server", {}, {}, true}};
  server_tools_["s1"] = {McpTool{"get_time", "", std::nullopt}};
  int loads = 0;
  tools_.load_config = [&]() -> std::vector<McpServerConfig> {
    // The first load serves discovery and succeeds. The next one comes after the round's text has
    // been received and throws, so the chat fails with a partial reply in hand.
    if (++loads > 1) throw std::runtime_error("Failed to parse config: bad");
    return configs_;
  };
  fake_.add({200, {text_delta("Let me check."), tool_delta(0, {{"function", {{"name", "get_time"}, {"arguments", "{}"}}}}),
                   finish("tool_calls")}});
  std::vector<std::string> kept;
  ChatRequest r = request({"s1"});
  r.keep_reply = [&](const std::string& text) { kept.push_back(text); };
  EXPECT_THROW(run(r), CommandError);
  EXPECT_EQ(kept, std::vector<std::string>{"Let me check.\n\n[Cut off: Failed to parse config: bad]"});

  // Nothing came: nothing is kept.
  kept.clear();
  fake_.add({500, {"abc"}});
  // This request has no keep_reply set; the failure must still arrive as a CommandError.
  EXPECT_THROW(run(request()), CommandError);
  r = request();
  r.keep_reply = [&](const std::string& text) { kept.push_back(text); };
  fake_.add({500, {"abc"}});
  EXPECT_THROW(run(r), CommandError);
  EXPECT_TRUE(kept.empty());

  // A reply that cannot be stored fails the command with the cause.
  fake_.add({200, {text_delta("fine"), finish("stop")}});
  // The stream itself succeeds here. A failing store still fails the command, as the caller would
  // otherwise take the reply as saved.
  r.keep_reply = [](const std::string&) { throw std::runtime_error("FOREIGN KEY constraint failed"); };
  try {
    run(r);
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "The reply could not be saved: FOREIGN KEY constraint failed");
  }
}

TEST_F(ChatStreamTest, TheNoteOfACutOffReplyIsNotSentToTheModel) {
  const std::string note = chat_cut_off_note("Chat failed (500 Internal Server Error): boom");
  fake_.add({200, {text_delta("ok"), finish("stop")}});
  ChatRequest r = request();
  // Both kinds of note are used, the cut-off note and the one for a reply past its limit, and the
  // user's message ends with the same text as the assistant's to show that the role decides.
  r.messages = {LLMMessage{"user", "hi" + note, std::nullopt}, LLMMessage{"assistant", "Hel" + note, std::nullopt},
                LLMMessage{"user", "go on", std::nullopt}, LLMMessage{"assistant", "Once" + std::string(kChatReplyCutNote), std::nullopt},
                LLMMessage{"user", "more", std::nullopt}};
  EXPECT_EQ(run(r), "ok");
  // The user's own text stays as typed, however it ends; only the replies lose the core's note.
  const auto sent = parse_strict(fake_.bodies().back())["messages"];
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0]["content"], "hi" + note);
  EXPECT_EQ(sent[1]["content"], "Hel");
  EXPECT_EQ(sent[3]["content"], "Once");
}

TEST(ChatCutOffNote, OnlyTheNoteTheCoreWroteIsTakenOff) {
  // Whatever the cause (a long one is cut, one may hold brackets and blank lines), the note comes off whole.
  for (const std::string& cause : {std::string(kChatAppClosedCause), std::string("Chat failed (400 Bad Request): [x]\n\n") +
                                       kContextOverflowAdvice, std::string(5000, 'e'), std::string("")}) {
    // The reply itself holds an earlier paragraph that looks like a note. The last one alone may
    // be removed, along with the blank line in front of it.
    EXPECT_EQ(without_cut_off_note("A reply.\n\n[Cut off: earlier]\nmore" + chat_cut_off_note(cause)),
              "A reply.\n\n[Cut off: earlier]\nmore")
        << cause;
  }
  EXPECT_EQ(without_cut_off_note(std::string("A reply.") + kChatReplyCutNote), "A reply.");
  // Text that only looks like a note stays.
  for (const std::string& text : {std::string("[Cut off: quoted]"), std::string("A\n\n[Cut off: x] and on"),
                                  std::string("A\n[Cut off: x]"), std::string("A\n\n[Cut off: x"),
                                  "A\n\n[Cut off: " + std::string(1100, 'e') + "]"}) {
    EXPECT_EQ(without_cut_off_note(text), text);
  }
}

TEST(ChatRecords, ReadingMessages) {
  // A message may be an object, where unknown keys are ignored, or an array giving role, content
  // and tool calls by position. Null tool calls count as absent, but an empty list is kept as an
  // empty list.
  auto messages = read_llm_messages(parse_strict(
      R"([{"role":"user","content":"a","extra":1},["assistant","b",[{"function":{"name":"f","arguments":{"x":[1]}}}]],)"
      R"({"role":"tool","content":"c","tool_calls":null},{"role":"assistant","content":"","tool_calls":[]}])"));
  ASSERT_EQ(messages.size(), 4u);
  // The call was read without an id; it is written back with an empty id and the type "function".
  EXPECT_EQ(dump_compact(messages[1].to_request()),
            R"({"content":"b","role":"assistant","tool_calls":[{"function":{"arguments":{"x":[1]},"name":"f"},"id":"","type":"function"}]})");
  EXPECT_EQ(dump_compact(messages[2].to_request()), R"({"content":"c","role":"tool"})");
  EXPECT_EQ(dump_compact(messages[3].to_request()), R"({"content":"","role":"assistant","tool_calls":[]})");

  // In order: null content, no content, a list that is not an array, a call without a function,
  // and a function without arguments. Each must throw rather than be filled with a default.
  for (const char* bad : {R"([{"role":"user","content":null}])", R"([{"role":"user"}])", R"({"role":"user"})",
                          R"([{"role":"a","content":"b","tool_calls":[{"id":"x"}]}])",
                          R"([{"role":"a","content":"b","tool_calls":[{"function":{"name":"f"}}]}])"}) {
    EXPECT_THROW(read_llm_messages(parse_strict(bad)), JsonError) << bad;
  }
}

}  // namespace
}  // namespace kestrune
