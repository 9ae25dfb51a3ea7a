/*
 * Tests the dispatcher and the worker pool beneath it without the application. The DispatchTest
 * cases send JSON arguments to small handlers that echo what they read, so the reply text shows
 * both how arguments are converted and how failures are worded. The WorkerPoolTest cases then put
 * the pool under load: a thread starter that counts and can refuse shows how many threads were
 * started, and a ledger shows how often each task ran. Blocking tasks hold the workers in a known
 * state until they are released, so the checks made in between do not depend on timing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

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
           // A missing key and an explicit null both come back as no value, so both end as
           // "unset".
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
           // The results of these two reads are dropped; the calls are there for the check, which
           // rejects the command when the value is missing or is no string. They come before
           // "arguments" so that faults are reported in that order.
           a.text("id");
           a.text("toolName");
           return to_ordered(a.any("arguments"));
         }},
        {"server_complete", Mode::Async,
         [](AppContext&, const Args& a) {
           // The expected reply lists messages, temperature, max_tokens. That is the order of
           // insertion here and not the alphabetical one, so moving these assignments changes the
           // reply text.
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

  // Members are built in this order and destroyed in reverse: the dispatcher is given the pool and
  // the context, so it has to come after both.
  WorkerPool pool_;
  AppContext context_;
  Dispatcher dispatcher_;
};

TEST_F(DispatchTest, UnknownNamesAreNotFound) {
  // Names match by exact case, and an empty name is simply one more unknown name.
  for (const char* name : {"nope", "Server_Start", "SERVER_START", ""}) {
    Reply r = call(name, "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, std::string("Command ") + name + " not found");
  }
  // For an unknown name, dispatch itself returns false and leaves the responder uncalled; the "not
  // found" text above is what call_sync gives back.
  EXPECT_FALSE(dispatcher_.dispatch("nope", Json::object(), [](Reply) { FAIL() << "responder called"; }));
}

TEST_F(DispatchTest, ArgumentErrors) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // The wording tells two kinds of fault apart: -1 is an integer outside the u32 range and gives
  // "invalid value", while 1.5 is not an integer and gives "invalid type". A bad element inside a
  // list or map is reported under the name of the whole argument, such as `args` for the 1 in
  // ["a",1].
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
  // Covers the edges of what is accepted: unknown keys are ignored, an empty string is a string, a
  // present null satisfies `arguments`, the integer 1 is read as the f64 1.0, and 4294967295 is
  // the largest u32.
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
  // The handler's message arrives as it was thrown, without the "invalid args" prefix that
  // argument faults get.
  EXPECT_EQ(r.text, "Failed to do it: boom");
}

TEST_F(DispatchTest, AtOnceAnswersBeforeDispatchReturnsAsyncFromAWorker) {
  auto caller = std::this_thread::get_id();
  // A default-constructed id stands for no thread, so the comparison below also fails if the
  // responder has not run by the time dispatch returns.
  std::thread::id at_once_thread;
  dispatcher_.dispatch("create_conversation", parse_strict(R"({"model":"m","systemPrompt":""})"),
                       [&](Reply) { at_once_thread = std::this_thread::get_id(); });
  EXPECT_EQ(at_once_thread, caller);

  // The promise carries the id across threads, and get() waits for the worker's answer before the
  // test compares it.
  std::promise<std::thread::id> async_thread;
  dispatcher_.dispatch("server_start", Json::object(),
                       [&](Reply) { async_thread.set_value(std::this_thread::get_id()); });
  EXPECT_NE(async_thread.get_future().get(), caller);
}

TEST(WorkerPoolTest, BlockedTasksDoNotStarveNewOnes) {
  WorkerPool pool;
  std::promise<void> release;
  // Each task captures its own copy of the shared future, so one set_value wakes all 32.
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
  // The wait is bounded, and a failed expectation does not leave the test, so the blocked tasks
  // are still released below and wait_idle can finish.
  EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  release.set_value();
  pool.wait_idle();
  EXPECT_EQ(blocked.load(), 32);
}

// Starts real threads, counting them; from the start numbered `fail_from` on (1-based; 0: never) the system
// refuses, as it does under a process limit, until `allow()`.
class CountingStarter {
 public:
  explicit CountingStarter(int fail_from = 0) : fail_from_(fail_from) {}
  // The returned function keeps a pointer to this object, so the object has to outlive the pool
  // that uses it.
  WorkerPool::ThreadStarter starter() {
    return [this](std::function<void()> body) {
      // Refused attempts are numbered too. With fail_from 3, attempts 1 and 2 start threads,
      // attempt 3 and later ones throw, and started() stays at 2 until allow().
      int n = ++attempts_;
      if (fail_from_ != 0 && n >= fail_from_ && !allowed_) {
        // The same exception type and error code that std::thread uses when the system cannot give
        // it a thread.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      ++started_;
      // Detached, so nothing here waits for the thread to end.
      std::thread(std::move(body)).detach();
    };
  }
  void allow() { allowed_ = true; }
  int started() const { return started_; }

 private:
  int fail_from_;
  std::atomic<int> attempts_{0};
  std::atomic<int> started_{0};
  std::atomic<bool> allowed_{false};
};

// Tasks that record how often each ran and how many ran at once; blocking ones wait for `release()`.
class TaskLedger {
 public:
  // Sized once and never grown, because atomics can be neither copied nor moved.
  explicit TaskLedger(int count) : runs_(static_cast<std::size_t>(count)) {}
  std::function<void()> task(int i, bool blocking = false) {
    // The task holds a pointer to the ledger, which must therefore live until the task has ended;
    // `i` must be below the count given to the constructor.
    return [this, i, blocking] {
      int now = ++running_;
      int seen = peak_.load();
      // Raises the peak without a lock. A failed exchange reloads `seen`: with now = 3, if another
      // task has just stored 2 the loop tries again, and if it has stored 4 the loop ends because
      // the peak is already higher.
      while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
      }
      // The short sleep makes plain tasks overlap, so that peak() would show too many workers. A
      // blocking task that starts after release() passes straight through.
      if (blocking) released_.wait();
      else std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ++runs_[static_cast<std::size_t>(i)];
      --running_;
    };
  }
  // Can be called once per ledger, as a second set_value on the same promise throws.
  void release() { release_.set_value(); }
  // How many tasks ran exactly once; every other count means a task was lost or ran twice.
  int ran_once() const {
    int n = 0;
    for (const auto& r : runs_) n += r.load() == 1 ? 1 : 0;
    return n;
  }
  // The sum alone can hide a fault: if one of ten tasks is lost and another runs twice, it is
  // still 10, while ran_once() gives 8.
  int total_runs() const {
    int n = 0;
    for (const auto& r : runs_) n += r.load();
    return n;
  }
  int peak() const { return peak_.load(); }

 private:
  std::vector<std::atomic<int>> runs_;
  std::atomic<int> running_{0};
  std::atomic<int> peak_{0};
  std::promise<void> release_;
  // Must be declared after release_, whose future it takes when the ledger is built.
  std::shared_future<void> released_ = release_.get_future().share();
};

// Waits until `n` tasks of the ledger run at once (the workers have taken them).
void wait_running(const TaskLedger& ledger, int n) {
  // Polls for at least five seconds. The peak never falls, so it proves that `n` tasks are running
  // now only when those tasks are blocking ones.
  for (int i = 0; i < 5000 && ledger.peak() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(ledger.peak(), n);
}

TEST(WorkerPoolTest, AtTheThreadBoundTasksQueueAndAllRunOnce) {
  CountingStarter threads;
  TaskLedger ledger(200);
  {
    // Four blocked tasks fill the threads and the other 196 fit in the queue of 1000, so none is
    // refused.
    WorkerPool pool(threads.starter(), {.threads = 4, .queued = 1000});
    for (int i = 0; i < 4; ++i) pool.submit(ledger.task(i, true));
    wait_running(ledger, 4);
    for (int i = 4; i < 200; ++i) pool.submit(ledger.task(i));
    EXPECT_EQ(threads.started(), 4) << "no thread beyond the bound";
    ledger.release();
    pool.wait_idle();
    EXPECT_EQ(ledger.ran_once(), 200);
    EXPECT_LE(ledger.peak(), 4);
  }
  // Read after the pool has been destroyed, so it would also show a task run again during
  // shutdown.
  EXPECT_EQ(ledger.total_runs(), 200);
}

TEST(WorkerPoolTest, PastTheQueueLimitTheCommandIsRefusedAndTheQueuedOnesStillRun) {
  CountingStarter threads;
  // Two running and three waiting make five accepted tasks, the size of the ledger; the sixth is
  // the one refused.
  WorkerPool pool(threads.starter(), {.threads = 2, .queued = 3});
  AppContext context;
  Dispatcher dispatcher(context, pool);
  TaskLedger ledger(5);
  std::atomic<int> next{0};
  dispatcher.add({{"task", Mode::Async, [&](AppContext&, const Args& a) {
                     // The ledger index is taken when the handler runs, not when the command is
                     // sent, so a refused command uses none up. The ledger task runs directly on
                     // the worker that carries the command.
                     ledger.task(next++, a.optional_text("block").has_value())();
                     return OJson(nullptr);
                   }},
                  {"now", Mode::AtOnce, [](AppContext&, const Args&) { return OJson(1); }}});

  // Replies arrive from both workers and, for the refusal, from the sending thread.
  std::mutex mutex;
  std::vector<Reply> replies;
  auto send = [&](const char* args) {
    dispatcher.dispatch("task", parse_strict(args), [&](Reply r) {
      std::lock_guard lock(mutex);
      replies.push_back(std::move(r));
    });
  };
  send(R"({"block":"y"})");
  send(R"({"block":"y"})");
  // Both blocking tasks must have left the queue first; otherwise they could take up some of its
  // three places and an earlier command would be refused.
  wait_running(ledger, 2);
  for (int i = 0; i < 3; ++i) send("{}");  // the queue holds three
  send("{}");                              // the fourth waiting one is one too many
  {
    std::lock_guard lock(mutex);
    // Two commands are blocked and three wait behind them, so the refusal is the only reply there
    // can be.
    ASSERT_EQ(replies.size(), 1u) << "refused at once, before any worker is free";
    EXPECT_FALSE(replies[0].ok);
    EXPECT_EQ(replies[0].text, "Too many tasks running; try again");
  }
  EXPECT_EQ(dispatcher.call_sync("now", Json::object()).text, "1") << "an at-once command still answers";

  ledger.release();
  // Comes before the final counts because the five accepted commands answer from the workers.
  pool.wait_idle();
  EXPECT_EQ(ledger.ran_once(), 5);
  EXPECT_EQ(ledger.total_runs(), 5) << "the refused task never ran";
  std::lock_guard lock(mutex);
  EXPECT_EQ(replies.size(), 6u);
  EXPECT_EQ(std::count_if(replies.begin(), replies.end(), [](const Reply& r) { return r.ok; }), 5);
  EXPECT_EQ(threads.started(), 2);
}

TEST(WorkerPoolTest, AThreadThatCannotStartLeavesTheTaskToARunningWorker) {
  // The third thread start fails, and every one after it.
  CountingStarter threads(3);
  TaskLedger ledger(10);
  // Uses the default limits, so the starter's refusal, and not a configured bound of two, is what
  // keeps the pool at two threads.
  WorkerPool pool(threads.starter());
  pool.submit(ledger.task(0, true));
  pool.submit(ledger.task(1, true));
  wait_running(ledger, 2);
  for (int i = 2; i < 10; ++i) pool.submit(ledger.task(i));  // none refused: a worker exists
  EXPECT_EQ(threads.started(), 2);
  ledger.release();
  pool.wait_idle();
  EXPECT_EQ(ledger.ran_once(), 10);
  EXPECT_EQ(ledger.total_runs(), 10);
}

TEST(WorkerPoolTest, WithNoWorkerAndNoThreadTheCommandFailsAndThePoolGoesOn) {
  CountingStarter threads(1);  // no thread at all until allowed
  WorkerPool pool(threads.starter());
  AppContext context;
  Dispatcher dispatcher(context, pool);
  std::atomic<int> ran{0};
  dispatcher.add({{"quick", Mode::Async, [&](AppContext&, const Args&) {
                     ++ran;
                     return OJson(1);
                   }}});
  Reply refused;
  // Plain variables are enough, since the refusal is answered on this thread before dispatch
  // returns.
  bool answered = false;
  dispatcher.dispatch("quick", Json::object(), [&](Reply r) {
    refused = std::move(r);
    answered = true;
  });
  ASSERT_TRUE(answered) << "answered before dispatch returns";
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Too many tasks running; try again");

  threads.allow();
  // The same pool now gets its first worker, so the earlier failed start must not have left it
  // counting a thread that does not exist.
  Reply later = dispatcher.call_sync("quick", Json::object());
  EXPECT_TRUE(later.ok);
  EXPECT_EQ(later.text, "1");
  pool.wait_idle();
  // Had the refused task stayed in the queue, the new worker would have run it as well and the
  // count would be 2.
  EXPECT_EQ(ran.load(), 1) << "the refused task never ran";
}

}  // namespace
}  // namespace kestrune
