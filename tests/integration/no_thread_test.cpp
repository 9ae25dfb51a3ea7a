// When the system gives no more threads: commands fail with a clear text or do without the thread, and
// nothing crashes. Runs in a child process (a death test's fork) whose address space is capped just above
// what it maps, once the thread stacks it inherited are taken: from then on every thread start fails, as
// under a process or memory limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>

#include "lib/core/app.h"
#include "mcp/state.h"
#include "mcp_registry/mcp_registry.h"
#include "mcp_support.h"
#include "platform/process.h"
#include "server/paths.h"
#include "server/state.h"
#include "support/fake_llama.h"
#include "support/fake_mcp_registry.h"
#include "support/recording_sink.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

// Caps the address space and occupies every thread stack glibc kept from the parent's threads. True once
// a thread start has failed.
bool refuse_threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  rlim_t mapped_kib = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) mapped_kib = std::stoull(line.substr(7));
  }
  if (mapped_kib == 0) return false;
  // Room for the work below, not for another thread's stack (8 MiB).
  const rlim_t cap = (mapped_kib + 6 * 1024) * 1024;
  rlimit limit{cap, cap};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return false;
  for (int i = 0; i < 100000; ++i) {
    try {
      std::thread([] {
        for (;;) ::pause();
      }).detach();
    } catch (const std::system_error&) {
      return true;
    }
  }
  return false;
}

// Ends the child: status 0 when `failures` is empty, else 1 after printing them.
[[noreturn]] void finish(const std::string& failures) {
  if (!failures.empty()) std::cerr << failures << std::flush;
  ::_exit(failures.empty() ? 0 : 1);
}

class NoThread : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    test::install_fake_llama_server();
    test::write_text(models_dir() / "m.gguf", "GGUF");
    ServerConfig config = app_.server().config();
    config.port = static_cast<std::uint16_t>(test::free_local_port());
    ASSERT_EQ(app_.server().set_config(config), std::nullopt);
    // Served from this process's threads, which the child does not need.
    Json npm = Json::object();
    for (int i = 0; i < 25; ++i) {
      npm_names_.push_back("p" + std::to_string(i));
      npm[npm_names_.back()] = {{"downloads", i}};
    }
    registry_ = std::make_unique<test::FakeMcpRegistry>(Json{{"npm", npm}});
    registry_->start();
    npm_env_ = std::make_unique<test::ScopedEnv>("KESTRUNE_NPM_API_URL", registry_->url());
  }

  // In the child: the checks, then the exit (status 0 when all held).
  [[noreturn]] void run_without_threads(const std::string& mcp_id, const std::string& mark) {
    std::string failures;
    auto expect = [&](const std::string& what, const std::string& got, const std::string& wanted) {
      if (got != wanted) failures += what + ": got \"" + got + "\", wanted \"" + wanted + "\"\n";
    };
    // One worker and the lasting spawner exist before threads run out, as in an app that ran a while.
    expect("a first health check", call("server_health"), "ok");
    {
      ProcessOptions options;
      options.argv = {"true"};
      spawn_from_lasting_thread(options).wait();
    }
    if (!refuse_threads()) finish("threads could still be started\n");

    // A pool that has no worker yet cannot run the task: refused.
    WorkerPool fresh;
    try {
      fresh.submit([] {});
      failures += "a pool without any thread took a task\n";
    } catch (const PoolExhausted& e) {
      expect("a pool without any thread", e.what(), "Too many tasks running; try again");
    }
    // The existing worker runs the commands; what needs a thread of its own fails cleanly.
    expect("llama-server without reader threads", call("server_start", {{"modelName", "m.gguf"}}),
           "Failed to start llama-server: Too many tasks running; try again");
    if (app_.server().server_pid()->get()) failures += "a server pid is still recorded\n";
    for (const auto& start : test::fake_llama_records("start")) {
      const auto pid = start.at("pid").get<pid_t>();
      if (::kill(pid, 0) == 0) failures += "llama-server " + std::to_string(pid) + " still runs\n";
    }
    expect("an MCP server without a log reader", call("start_mcp_server", {{"id", mcp_id}}),
           "Too many tasks running; try again");
    if (test::processes_marked(mark) != 0) failures += "the MCP server still runs\n";
    // A child that goes without a thread to wait for it.
    {
      ProcessOptions options;
      options.argv = {"sleep", "0.1"};
      Process dropped = Process::spawn(options);
    }
    // A search's npm counts arrive although no request gets a thread of its own.
    {
      HttpClient client;
      const auto counts = fetch_npm_downloads(client, npm_names_);
      expect("npm counts", std::to_string(counts.size()), std::to_string(npm_names_.size()));
      expect("the last npm count", std::to_string(counts.count("p24") ? counts.at("p24") : 0), "24");
    }
    expect("an at-once command", call("server_get_config"), "ok");
    finish(failures);
  }

  // The reply text of a call: "ok" for a success.
  std::string call(const std::string& name, const Json& args = Json::object()) {
    Reply r = app_.dispatcher().call_sync(name, args);
    return r.ok ? "ok" : r.text;
  }

  test::TempHome home_;
  test::RecordingSink sink_;
  App app_{sink_};
  std::vector<std::string> npm_names_;
  std::unique_ptr<test::FakeMcpRegistry> registry_;
  std::unique_ptr<test::ScopedEnv> npm_env_;
};

TEST_F(NoThread, CommandsFailWithAClearTextAndNothingCrashes) {
  const std::string mark = new_uuid_v4();
  Reply added = app_.dispatcher().call_sync(
      "add_mcp_server", {{"name", "Fake"}, {"command", test::fake_server_path()}, {"args", Json::array()},
                         {"env", {{"KESTRUNE_TEST_MARK", mark}}}});
  ASSERT_TRUE(added.ok) << added.text;
  const std::string mcp_id = Json::parse(added.text).at("id").get<std::string>();

  EXPECT_EXIT(run_without_threads(mcp_id, mark), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrune
