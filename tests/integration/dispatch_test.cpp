#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include "lib/core/dispatch.h"

namespace kestrune {
namespace {

// A dispatcher with commands shaped like the real ones, so every argument form is exercised without the
// subsystems behind them.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() : dispatcher_(context_, pool_) {
    dispatcher_.add({
        {"registry_search", Mode::Async,
         [](AppContext&, const Args& a) {
           OJson out;
           out["query"] = a.text("query");
           out["offset"] = a.u32("offset");
           return out;
         }},
        {"server_start", Mode::Async,
         [](AppContext&, const Args& a) {
           auto name = a.optional_text("modelName");
           return name ? OJson(*name) : OJson("unset");
         }},
        {"create_conversation", Mode::AtOnce,
         [](AppContext&, const Args& a) {
           OJson out;
           out["model"] = a.text("model");
           out["system_prompt"] = a.text("systemPrompt");
           return out;
         }},
        {"call_mcp_tool", Mode::Async,
         [](AppContext&, const Args& a) {
           a.text("id");
           a.text("toolName");
           return to_ordered(a.any("arguments"));
         }},
        {"server_complete", Mode::Async,
         [](AppContext&, const Args& a) {
           OJson out;
           out["messages"] = a.any_list("messages").size();
           auto t = a.optional_f64("temperature");
           out["temperature"] = t ? OJson(*t) : OJson(nullptr);
           auto m = a.optional_u32("maxTokens");
           out["max_tokens"] = m ? OJson(*m) : OJson(nullptr);
           return out;
         }},
        {"add_mcp_server", Mode::AtOnce,
         [](AppContext&, const Args& a) {
           a.text("name");
           a.text("command");
           OJson out;
           out["args"] = a.text_list("args");
           out["env"] = a.text_map("env");
           return out;
         }},
        {"fails", Mode::AtOnce, [](AppContext&, const Args&) -> OJson { throw CommandError("Failed to do it: boom"); }},
    });
  }

  Reply call(const std::string& name, const char* args) { return dispatcher_.call_sync(name, parse_strict(args)); }

  WorkerPool pool_;
  AppContext context_;
  Dispatcher dispatcher_;
};

TEST_F(DispatchTest, UnknownNamesAreNotFound) {
  for (const char* name : {"nope", "Server_Start", "SERVER_START", ""}) {
    Reply r = call(name, "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, std::string("Command ") + name + " not found");
  }
  EXPECT_FALSE(dispatcher_.dispatch("nope", Json::object(), [](Reply) { FAIL() << "responder called"; }));
}

TEST_F(DispatchTest, ArgumentErrors) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"registry_search", R"({"query":"llama"})",
       "invalid args `offset` for command `registry_search`: command registry_search missing required key offset"},
      {"registry_search", R"({"query":"llama","offset":-1})",
       "invalid args `offset` for command `registry_search`: invalid value: integer `-1`, expected u32"},
      {"registry_search", R"({"query":"llama","offset":1.5})",
       "invalid args `offset` for command `registry_search`: invalid type: floating point `1.5`, expected u32"},
      {"registry_search", R"({"query":null,"offset":0})",
       "invalid args `query` for command `registry_search`: invalid type: null, expected a string"},
      // Arguments are read in order: the first failure is the one reported.
      {"registry_search", R"({"offset":"x"})",
       "invalid args `query` for command `registry_search`: command registry_search missing required key query"},
      {"create_conversation", R"({"model":"m","systemPrompt":null})",
       "invalid args `systemPrompt` for command `create_conversation`: invalid type: null, expected a string"},
      {"server_complete", R"({"messages":[],"temperature":"hot"})",
       "invalid args `temperature` for command `server_complete`: invalid type: string \"hot\", expected f64"},
      {"add_mcp_server", R"({"name":"n","command":"c","args":["a",1],"env":{}})",
       "invalid args `args` for command `add_mcp_server`: invalid type: integer `1`, expected a string"},
      {"add_mcp_server", R"({"name":"n","command":"c","args":[],"env":{"K":null}})",
       "invalid args `env` for command `add_mcp_server`: invalid type: null, expected a string"},
      {"call_mcp_tool", R"({"id":"i","toolName":"t"})",
       "invalid args `arguments` for command `call_mcp_tool`: command call_mcp_tool missing required key arguments"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_EQ(r.text, c.error);
  }
}

TEST_F(DispatchTest, AcceptedForms) {
  struct Case {
    const char* command;
    const char* args;
    const char* result;
  };
  const Case cases[] = {
      {"server_start", "{}", R"("unset")"},
      {"server_start", R"({"modelName":null})", R"("unset")"},
      {"server_start", R"({"modelName":"a.gguf","extra":[1,2]})", R"("a.gguf")"},
      {"create_conversation", R"({"model":"m","systemPrompt":""})", R"({"model":"m","system_prompt":""})"},
      {"call_mcp_tool", R"({"id":"i","toolName":"t","arguments":null})", "null"},
      {"server_complete", R"({"messages":[{"role":"user"},1,null],"temperature":1,"maxTokens":null})",
       R"({"messages":3,"temperature":1.0,"max_tokens":null})"},
      {"registry_search", R"({"query":"q","offset":4294967295})", R"({"query":"q","offset":4294967295})"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.command, c.args);
    EXPECT_TRUE(r.ok) << c.args << " -> " << r.text;
    EXPECT_EQ(r.text, c.result) << c.args;
  }
}

TEST_F(DispatchTest, HandlerErrorTextIsTheRejection) {
  Reply r = call("fails", "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Failed to do it: boom");
}

TEST_F(DispatchTest, AtOnceAnswersBeforeDispatchReturnsAsyncFromAWorker) {
  auto caller = std::this_thread::get_id();
  std::thread::id at_once_thread;
  dispatcher_.dispatch("create_conversation", parse_strict(R"({"model":"m","systemPrompt":""})"),
                       [&](Reply) { at_once_thread = std::this_thread::get_id(); });
  EXPECT_EQ(at_once_thread, caller);

  std::promise<std::thread::id> async_thread;
  dispatcher_.dispatch("server_start", Json::object(),
                       [&](Reply) { async_thread.set_value(std::this_thread::get_id()); });
  EXPECT_NE(async_thread.get_future().get(), caller);
}

TEST(WorkerPoolTest, BlockedTasksDoNotStarveNewOnes) {
  WorkerPool pool;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> blocked{0};
  for (int i = 0; i < 32; ++i) {
    pool.submit([&, released] {
      ++blocked;
      released.wait();
    });
  }
  std::promise<void> quick;
  pool.submit([&] { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  release.set_value();
  pool.wait_idle();
  EXPECT_EQ(blocked.load(), 32);
}

TEST(WorkerPoolTest, ATaskWithoutAWorkerFailsItsCommandAndThePoolGoesOn) {
  // The system refuses the second thread, as it does under a process limit.
  std::atomic<int> starts{0};
  WorkerPool pool([&](std::function<void()> body) {
    if (++starts == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(body)).detach();
  });
  AppContext context;
  Dispatcher dispatcher(context, pool);
  std::promise<void> release;
  auto released = release.get_future().share();
  dispatcher.add({{"block", Mode::Async, [released](AppContext&, const Args&) {
                     released.wait();
                     return OJson(nullptr);
                   }},
                  {"quick", Mode::Async, [](AppContext&, const Args&) { return OJson(1); }}});

  std::promise<Reply> blocked_reply;
  dispatcher.dispatch("block", Json::object(), [&](Reply r) { blocked_reply.set_value(std::move(r)); });
  // Every worker is busy, so this needs a new one, which cannot start: the command fails at once.
  Reply refused;
  bool answered = false;
  dispatcher.dispatch("quick", Json::object(), [&](Reply r) {
    refused = std::move(r);
    answered = true;
  });
  ASSERT_TRUE(answered);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Too many tasks running; try again");

  release.set_value();
  EXPECT_TRUE(blocked_reply.get_future().get().ok);
  // Threads can be started again: later tasks run.
  pool.wait_idle();
  Reply later = dispatcher.call_sync("quick", Json::object());
  EXPECT_TRUE(later.ok);
  EXPECT_EQ(later.text, "1");
}

}  // namespace
}  // namespace kestrune
