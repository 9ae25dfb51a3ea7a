// chat_stream through the dispatcher, with real MCP server processes: the fake stdio server and a real
// server from npm.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>

#include "chat/store.h"
#include "chat/streams.h"
#include "integration/mcp_support.h"
#include "lib/core/app.h"
#include "server/state.h"
#include "support/eventually.h"
#include "support/fake_completions.h"
#include "support/recording_sink.h"
#include "support/temp_home.h"
#include "support/unruly_peer.h"

namespace kestrune {
namespace {

using test::FakeCompletions;
using test::finish;
using test::kDone;
using test::text_delta;
using test::tool_delta;

const std::filesystem::path kPeers = std::filesystem::path(KESTRUNE_SOURCE_DIR) / "tests" / "mcp-peers";

// Runs the whole application in a temporary home, with a scripted HTTP server in place of
// llama-server and a sink that records the events sent to the page.
class ChatCommandTest : public ::testing::Test {
 protected:
  // The body runs after all members are built, so the fake already has its port and the app
  // exists. Until this configuration is set, the app would not look for the model server at the
  // fake's port.
  ChatCommandTest() {
    ServerConfig config;
    config.port = static_cast<std::uint16_t>(fake_.port());
    app_.server().set_config(config);
  }

  // Each call draws a new mark and puts it in the server's environment, where processes_marked can
  // find it later. A second call in one test replaces mark_, and the processes of the first server
  // are then no longer counted.
  std::string add_server(const std::string& command, const std::vector<std::string>& args) {
    mark_ = new_uuid_v4();
    Reply r = call("add_mcp_server",
                   {{"name", "tools"}, {"command", command}, {"args", args}, {"env", {{"KESTRUNE_TEST_MARK", mark_}}}});
    EXPECT_TRUE(r.ok) << r.text;
    return parse_strict(r.text)["id"];
  }
  Reply call(const std::string& name, const Json& args) { return app_.dispatcher().call_sync(name, args); }
  // A complete set of arguments, from which tests erase or change single keys. The conversation
  // "c" is not in the store, which does no harm because saveReply is left out and nothing is
  // saved.
  Json chat_args(const std::vector<std::string>& servers) {
    return {{"conversationId", "c"},
            {"model", "m"},
            {"messages", Json::array({{{"role", "user"}, {"content", "hi"}}})},
            {"temperature", 0.5},
            {"numCtx", 4096},
            {"mcpServerIds", servers}};
  }
  // Text pieces travel under the same event name, so only payloads with a tool_call key are taken,
  // in the order they were sent.
  std::vector<OJson> tool_events() {
    std::vector<OJson> out;
    for (const auto& payload : sink_.payloads("chat-stream")) {
      if (payload.contains("tool_call")) out.push_back(payload["tool_call"]);
    }
    return out;
  }

  // The order matters: the home must be in place before the app opens its data folder, and the app
  // must go before the sink and the fake it uses. Members are destroyed in reverse, which gives
  // both.
  test::TempHome home_;
  test::RecordingSink sink_;
  FakeCompletions fake_;
  App app_{sink_};
  std::string mark_;
};

TEST_F(ChatCommandTest, ToolRoundWithAFakeServerProcess) {
  std::string id = add_server(test::fake_server_path(), {});
  // The first answer asks for the tool and the second closes the turn, so one chat_stream command
  // makes two requests to the fake.
  fake_.add({200, {tool_delta(0, {{"id", "x"}, {"function", {{"name", "echo"}, {"arguments", "{\"text\":\"ping\"}"}}}}),
                   finish("tool_calls")}});
  fake_.add({200, {text_delta("pong"), finish("stop")}});

  Reply r = call("chat_stream", chat_args({id}));
  ASSERT_TRUE(r.ok) << r.text;
  // The reply is itself JSON text. Decoded, it is a line feed followed by "pong", although neither
  // scripted answer holds a line feed.
  EXPECT_EQ(r.text, "\"\\npong\"");
  auto tools = tool_events();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[1]["status"], "done");
  // There is JSON inside JSON here: the event carries the tool result as text, and the text of its
  // first content item is again JSON, naming the tool and the arguments the server process
  // received.
  auto result = parse_strict(tools[1]["result"].get<std::string>());
  EXPECT_EQ(parse_strict(result["content"][0]["text"].get<std::string>()),
            (Json{{"arguments", {{"text", "ping"}}}, {"name", "echo"}}));
  auto first = parse_strict(fake_.bodies()[0]);
  EXPECT_EQ(first["temperature"], 0.5);
  EXPECT_EQ(first["tools"][0]["function"]["name"], "echo");
  // The numCtx argument is accepted by the command but is not passed on in the request.
  EXPECT_FALSE(first.contains("num_ctx"));
  // Polled, because a process may take a moment to disappear after the reply has come.
  EXPECT_TRUE(test::eventually([&] { return test::processes_marked(mark_) == 0; })) << "an MCP process was left";
}

TEST_F(ChatCommandTest, AStreamWhosePageIsGoneStillLeavesTheReplyInTheStoreOnce) {
  Reply created = call("create_conversation", {{"model", "m"}, {"systemPrompt", ""}});
  ASSERT_TRUE(created.ok) << created.text;
  const std::string id = parse_strict(created.text)["id"];
  ASSERT_TRUE(call("save_message", {{"conversationId", id}, {"role", "user"}, {"content", "hi"}}).ok);
  // One answer for each of the two chat_stream calls below; the second must not reach the store.
  fake_.add({200, {text_delta("Hel"), text_delta("lo"), finish("stop"), kDone}});
  fake_.add({200, {text_delta("not kept"), finish("stop")}});

  // The page that asked is gone: nobody takes the answer or saves anything.
  std::promise<void> ended;
  Json args = chat_args({});
  args["conversationId"] = id;
  args["saveReply"] = true;
  // The callback throws the reply away and only signals the end. The store may be read only after
  // that signal, since the command runs on without the caller.
  app_.dispatcher().call("chat_stream", args, [&](Reply) { ended.set_value(); });
  ended.get_future().get();
  auto messages = parse_strict(call("get_messages", {{"conversationId", id}}).text);
  // One message is the user's, saved above, and one is the reply. The "hi" sent along in the
  // arguments is not stored again, or there would be three.
  ASSERT_EQ(messages.size(), 2u) << messages;
  EXPECT_EQ(messages[1]["role"], "assistant");
  EXPECT_EQ(messages[1]["content"], "Hello");
  // Told once, so that a page open on the conversation shows it.
  auto saved = sink_.payloads("chat-reply-saved");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["conversation_id"], id);

  // Without saveReply (the prompt creator's temporary conversation) nothing is stored.
  args.erase("saveReply");
  ASSERT_TRUE(call("chat_stream", args).ok);
  EXPECT_EQ(parse_strict(call("get_messages", {{"conversationId", id}}).text).size(), 2u);
}

TEST_F(ChatCommandTest, SamplingTheUserSetGoesIntoTheRequest) {
  fake_.add({200, {text_delta("ok"), finish("stop")}});
  fake_.repeat_last();
  // Without them the request is as it always was: max_tokens 4096 and the temperature only.
  ASSERT_TRUE(call("chat_stream", chat_args({})).ok);
  // The body is compared as a whole text, so a key that slips in unasked fails the test, numCtx
  // included.
  EXPECT_EQ(fake_.bodies().back(),
            R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true,"temperature":0.5})");
  Json args = chat_args({});
  args["topP"] = 0.5;
  // Zero is a value of its own and must arrive in the request, not be taken for "not set".
  args["topK"] = 0;
  args["maxTokens"] = 300;
  ASSERT_TRUE(call("chat_stream", args).ok);
  auto body = parse_strict(fake_.bodies().back());
  EXPECT_EQ(body["top_p"], 0.5);
  EXPECT_EQ(body["top_k"], 0);
  EXPECT_EQ(body["max_tokens"], 300);
  args["topK"] = -1;
  // rfind with position 0 only tests the beginning, so the wording after the colon is left open.
  EXPECT_EQ(call("chat_stream", args).text.rfind("invalid args `topK` for command `chat_stream`", 0), 0u);
}

TEST_F(ChatCommandTest, ArgumentErrors) {
  Json args = chat_args({});
  args.erase("mcpServerIds");
  EXPECT_EQ(call("chat_stream", args).text,
            "invalid args `mcpServerIds` for command `chat_stream`: command chat_stream missing required key mcpServerIds");
  args = chat_args({});
  args["messages"][0]["content"] = nullptr;
  EXPECT_EQ(call("chat_stream", args).text,
            "invalid args `messages` for command `chat_stream`: invalid type: null, expected a string");
  // Both calls were refused before any request went to the model server.
  EXPECT_TRUE(fake_.bodies().empty());
}

TEST_F(ChatCommandTest, ToolOfARealServerFromNpm) {
  auto script = kPeers / "node_modules" / "@modelcontextprotocol" / "server-everything" / "dist" / "index.js";
  if (!std::filesystem::exists(script)) GTEST_SKIP() << "tests/mcp-peers/node_modules is missing (make test installs it)";
  std::string id = add_server("node", {script.string()});
  // This answer ends with the done marker and gives no finish reason; the collected tool call must
  // be run all the same.
  fake_.add({200, {tool_delta(0, {{"id", "e1"}, {"function", {{"name", "echo"}, {"arguments", "{\"message\":\"hello peer\"}"}}}}),
                   kDone}});
  fake_.add({200, {text_delta("ok"), kDone}});

  Reply r = call("chat_stream", chat_args({id}));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "\"\\nok\"");
  auto tools = tool_events();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[1]["status"], "done") << tools[1];
  // Only the echoed words are looked for, since the wording around them belongs to the npm
  // package.
  EXPECT_NE(tools[1]["result"].get<std::string>().find("hello peer"), std::string::npos) << tools[1];
  auto second = parse_strict(fake_.bodies()[1]);
  EXPECT_EQ(second["messages"][2]["role"], "tool");
  EXPECT_TRUE(test::eventually([&] { return test::processes_marked(mark_) == 0; })) << "an MCP process was left";
}

// Holds a fake answer's stream open until let go (at the latest when it goes).
class Hold {
 public:
  // Also covers a failed ASSERT, which returns early and would otherwise leave the fake's answer
  // waiting for good.
  ~Hold() { let_go(); }
  void wait() {
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping, so a let_go that came first is not missed. The
    // flag is never set back, and every later wait returns at once.
    gone_.wait(lock, [this] { return let_go_; });
  }
  void let_go() {
    {
      std::lock_guard lock(mutex_);
      let_go_ = true;
    }
    gone_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable gone_;
  bool let_go_ = false;
};

TEST(ChatStreamEndedFromOutside, ClosingKeepsWhatCameAndDeletingEndsQuietly) {
  struct Case {
    const char* name;
    bool server_silent;  // the server is still computing; else "Hel" came and the stream is held open
    bool deleted;        // the conversation is deleted; else the app closes
    std::optional<std::string> kept;  // the assistant message stored
    Reply reply;
  };
  // The same cause appears twice: in this note after the stored text, and alone as the error text
  // of the reply.
  const std::string closed_note = "\n\n[Cut off: " + std::string(kChatAppClosedCause) + "]";
  const Case cases[] = {
      {"the app closes after text came", false, false, "Hel" + closed_note, {false, kChatAppClosedCause}},
      {"the app closes while the server computes", true, false, std::nullopt, {false, kChatAppClosedCause}},
      {"the conversation is deleted after text came", false, true, std::nullopt, {true, "\"Hel\""}},
      {"the conversation is deleted while the server computes", true, true, std::nullopt, {true, "\"\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    test::RecordingSink sink;
    test::UnrulyPeer silent(test::UnrulyPeer::Mode::Silent);
    FakeCompletions fake;
    Hold hold;
    // Piece 0, "Hel", goes out and the hook stops at piece 1. Nobody lets go during the pass, so
    // the stream cannot end because the answer was complete.
    fake.add({200, {text_delta("Hel"), text_delta("lo"), finish("stop")}, [&](std::size_t i) {
                if (i == 1) hold.wait();
              }});
    App app{sink};
    ServerConfig config;
    config.port = static_cast<std::uint16_t>(
        c.server_silent ? std::stoi(silent.url().substr(silent.url().rfind(':') + 1)) : fake.port());
    app.server().set_config(config);
    const std::string id = app.chat().create_conversation("m", "").id;
    app.chat().save_message(id, "user", "hi");

    std::promise<Reply> answered;
    Json args = {{"conversationId", id},
                 {"model", "m"},
                 {"messages", Json::array({{{"role", "user"}, {"content", "hi"}}})},
                 {"mcpServerIds", Json::array()},
                 {"saveReply", true}};
    app.dispatcher().call("chat_stream", args, [&](Reply r) { answered.set_value(std::move(r)); });
    auto reply = answered.get_future();
    // Ending the stream too early would test another case. A silent server causes no event to wait
    // for, so there the accepted connection is the sign that the request is under way.
    ASSERT_TRUE(test::eventually([&] {
      return c.server_silent ? silent.accepted() == 1 : sink.payloads("chat-stream").size() == 1;
    }));

    if (c.deleted) {
      ASSERT_TRUE(app.dispatcher().call_sync("delete_conversation", {{"id", id}}).ok);
    } else {
      // Before the app ends: the reply is in the store once the wait is over.
      EXPECT_EQ(app.chat_streams().end_all(std::chrono::seconds(20)), 0u);
      auto messages = app.chat().get_messages(id);
      // With no text received, only the user's message remains; an empty assistant message is not
      // stored.
      ASSERT_EQ(messages.size(), c.kept ? 2u : 1u);
      if (c.kept) {
        EXPECT_EQ(messages[1].content, *c.kept);
      }
    }
    // The wait is bounded, so a stream that hangs fails the test here before get() could block on
    // it.
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the stream did not end";
    const Reply r = reply.get();
    EXPECT_EQ(r.ok, c.reply.ok);
    EXPECT_EQ(r.text, c.reply.text);
    // The server is not left making a reply nobody takes.
    if (c.server_silent) {
      EXPECT_TRUE(silent.wait_all_closed(1, std::chrono::seconds(20)));
    }
    // The event goes with the stored reply: neither a deleted conversation nor a reply without
    // text announces one.
    EXPECT_EQ(sink.payloads("chat-reply-saved").size(), c.kept ? 1u : 0u);
    if (c.deleted) {
      EXPECT_TRUE(app.chat().get_messages(id).empty());
    }
    EXPECT_EQ(app.chat_streams().running(), 0u);
  }
}

TEST_F(ChatCommandTest, AReplyWhoseConversationWentBeforeItEndedIsDroppedWithoutAWord) {
  fake_.add({200, {text_delta("Hello"), finish("stop")}});
  const std::string id = app_.chat().create_conversation("m", "").id;
  ASSERT_TRUE(call("delete_conversation", {{"id", id}}).ok);
  Json args = chat_args({});
  // The messages travel in the arguments, so the stream can run although its conversation is
  // already deleted.
  args["conversationId"] = id;
  args["saveReply"] = true;
  Reply r = call("chat_stream", args);
  // Saving a message directly to a missing conversation is an error, but here the caller still
  // gets a good reply.
  EXPECT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(sink_.payloads("chat-reply-saved").empty());
}

}  // namespace
}  // namespace kestrune
