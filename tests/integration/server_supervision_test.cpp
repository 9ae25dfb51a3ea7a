// Starting, stopping and watching llama-server, against the fake llama-server installed where the
// application looks for the real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "installer/installer.h"
#include "lib/core/app.h"
#include "platform/process.h"
#include "server/paths.h"
#include "server/probes.h"
#include "server/state.h"
#include "support/eventually.h"
#include "support/fake_llama.h"
#include "support/recording_sink.h"
#include "support/proc_watch.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

using test::ended_eventually;
using test::eventually;
using test::proc_state;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own home folder, port and App, with a fake llama-server installed where the
// App looks for one. Commands go through the dispatcher as call(), and what they leave behind is
// read straight from the ServerState. Both smart pointer and references end in TearDown, before
// home_ and sink_ are destroyed.
class ServerSupervision : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = test::install_fake_llama_server();
    port_ = test::free_local_port();
    ServerConfig config;
    config.port = static_cast<std::uint16_t>(port_);
    // The port is saved before the App is built, so the App starts out with a configuration that
    // already names the free port. A failed save ends the set-up here, before any server could be
    // launched on another port.
    ASSERT_EQ(config.save(), std::nullopt);
    app_ = std::make_unique<App>(sink_);
    test::write_text(models_dir() / "m.gguf", "GGUF");
  }
  void TearDown() override {
    // The reply is ignored on purpose: many tests have stopped their server already or never had
    // one. Stopping before the App goes away keeps a server of one test from outliving it.
    call("server_stop");
    app_.reset();
  }

  Reply call(const std::string& name, Json args = Json::object()) { return app_->dispatcher().call_sync(name, args); }
  Reply start(const std::string& model = "m.gguf") { return call("server_start", {{"modelName", model}}); }
  ServerState& state() { return app_->server(); }
  std::vector<std::string> logs() { return state().logs()->lines(); }
  // Answers 0 when no server is recorded. Check that a start succeeded before passing the result
  // to kill, since process id 0 there means the caller's whole process group.
  pid_t server_pid() { return static_cast<pid_t>(state().server_pid()->get().value_or(0)); }
  // The model and the process id belong together: a server that runs has both recorded, and after
  // a stop, a failed start or a crash both must be empty.
  void expect_no_records() {
    EXPECT_EQ(state().current_model()->get(), std::nullopt);
    EXPECT_EQ(state().server_pid()->get(), std::nullopt);
  }

  test::TempHome home_;
  test::RecordingSink sink_;
  std::unique_ptr<App> app_;
  fs::path exe_;
  int port_ = 0;
};

TEST_F(ServerSupervision, StartRefusals) {
  struct Case {
    const char* name;
    Json args;
    std::string text;
  };
  // A name has to be a plain file name. Anything with a folder in it, the dot names and the empty
  // string are refused as invalid, while a well-formed name without a file gets the separate "not
  // found" text.
  const Case cases[] = {
      {"no model", Json::object(), "A model must be selected to start the server. Choose a model first."},
      {"null model", {{"modelName", nullptr}}, "A model must be selected to start the server. Choose a model first."},
      {"missing file", {{"modelName", "missing.gguf"}}, "Model file not found: missing.gguf"},
      {"parent folder", {{"modelName", "../m.gguf"}}, "Invalid model name: ../m.gguf"},
      {"sub folder", {{"modelName", "sub/m.gguf"}}, "Invalid model name: sub/m.gguf"},
      {"the folder itself", {{"modelName", "."}}, "Invalid model name: ."},
      {"its parent", {{"modelName", ".."}}, "Invalid model name: .."},
      {"empty", {{"modelName", ""}}, "Invalid model name: "},
  };
  test::write_text(home_.data_dir() / "outside.gguf", "GGUF");
  for (const auto& c : cases) {
    Reply r = call("server_start", c.args);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.text, c.text) << c.name;
    expect_no_records();
  }
  // The fake writes a "start" record whenever it runs, so an empty list proves that every refusal
  // above came before a launch.
  EXPECT_TRUE(test::fake_llama_records("start").empty());

  // The models folder is created before the model is looked at.
  fs::remove_all(models_dir());
  EXPECT_EQ(call("server_start").text, "A model must be selected to start the server. Choose a model first.");
  EXPECT_TRUE(fs::is_directory(models_dir()));

  fs::remove_all(models_dir());
  // A regular file in the folder's place makes creating the folder fail with ENOTDIR, which is
  // error 20. It has to be removed again before the model can be written back for the cases below.
  test::write_text(models_dir(), "a file where the folder belongs");
  Reply blocked = start();
  EXPECT_EQ(blocked.text, "Failed to create models directory: Not a directory (os error 20)");
  fs::remove(models_dir());
  test::write_text(models_dir() / "m.gguf", "GGUF");

  // A launch that fails leaves no model recorded.
  ::chmod(exe_.c_str(), 0644);
  // The model is valid here, so the start gets as far as the launch. Without any execute bit exec
  // fails with EACCES, error 13, and this holds even when the tests run as root.
  Reply denied = start();
  EXPECT_EQ(denied.text, "Failed to start llama-server: Permission denied (os error 13)");
  expect_no_records();
  EXPECT_EQ(call("server_loaded_model").text, "null");

  // This case comes last because the others need the executable in place. The model file still
  // exists, so the refusal can only be about the server.
  fs::remove(exe_);
  EXPECT_EQ(start().text, "llama-server is not installed. Install it first.");
}

TEST_F(ServerSupervision, LaunchRecordsAndStop) {
  // Ten minutes of loading is far longer than the test runs, so every check below sees a server
  // that has not finished loading. It also shows that a start answers without waiting for the
  // model.
  test::write_fake_llama_script({{"loading_ms", 600000}});
  Reply r = start();
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");

  auto starts = test::fake_llama_records("start");
  ASSERT_EQ(starts.size(), 1u);
  const Json& launch = starts[0];
  const std::string folder = exe_.parent_path().string();
  // The whole argument list is compared, order included, so adding or moving a flag at launch
  // needs a change here too. The port comes from the saved configuration and the model is passed
  // as a full path.
  EXPECT_EQ(launch["argv"], Json({exe_.string(), "--port", std::to_string(port_), "-ngl", "99", "--ctx-size", "32768",
                                  "--host", "127.0.0.1", "--metrics", "--slots", "--flash-attn", "on", "--cache-type-k",
                                  "q8_0", "--cache-type-v", "q8_0", "--model", (models_dir() / "m.gguf").string()}));
  // Both sides are made canonical because the working directory a process reports has its symbolic
  // links resolved, while the temporary folder's path may still contain some.
  EXPECT_EQ(fs::canonical(launch["cwd"].get<std::string>()), fs::canonical(folder));
  EXPECT_EQ(launch["env"]["LD_LIBRARY_PATH"], folder);
  EXPECT_EQ(launch["env"]["HOME"], home_.path().string());
  // The parent-death signal makes the kernel kill the server when the application dies without
  // stopping it. KilledApplicationLeavesNoServerBehind tries this out with a real kill.
  EXPECT_EQ(launch["pdeathsig"], SIGKILL);
  EXPECT_EQ(launch["pid"], server_pid());
  EXPECT_EQ(state().current_model()->get(), "m.gguf");

  // Still loading its model: the probes say so, and the started model is named without asking.
  EXPECT_EQ(call("server_health").text, R"({"connected":false,"loading":true,"version":"llama.cpp","error":null})");
  EXPECT_EQ(call("server_loaded_model").text, "\"m.gguf\"");
  // One request in total means that neither the start nor server_loaded_model contacted the
  // server: the name came from the record made at the start.
  EXPECT_TRUE(test::fake_llama_records("request").size() == 1u) << "only /health was asked";

  pid_t pid = server_pid();
  Reply stopped = call("server_stop");
  EXPECT_TRUE(stopped.ok);
  expect_no_records();
  // A state of 0 means that the process is gone altogether. A server that had ended but was not
  // yet waited for would still show as 'Z'.
  EXPECT_EQ(proc_state(pid), 0) << "stopped and reaped before stop answers";
  auto signals = test::fake_llama_records("signal");
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0]["signal"], SIGTERM);

  // With nothing recorded, stop signals nobody.
  EXPECT_TRUE(call("server_unload_model").ok);
  EXPECT_EQ(test::fake_llama_records("signal").size(), 1u);
}

TEST_F(ServerSupervision, ServedInterfaceThroughTheCommands) {
  ASSERT_TRUE(start().ok);
  EXPECT_EQ(call("server_health").text, R"({"connected":true,"loading":false,"version":"llama.cpp","error":null})");
  // The text is compared as a whole, so field order and number format count as well. A metric the
  // server does not report is null rather than 0, as requests_total shows.
  EXPECT_EQ(call("server_metrics").text,
            R"({"prompt_tokens_total":120.0,"generation_tokens_total":48.0,"requests_total":null,)"
            R"("prompt_seconds_total":0.75,"generation_seconds_total":1.5})");

  Json models = Json::parse(call("test_openai_models").text);
  EXPECT_EQ(models["success"], true);
  EXPECT_EQ(models["status_code"], 200);
  // The server's own answer is carried as a string inside the reply, hence the second parse.
  EXPECT_EQ(Json::parse(models["response"].get<std::string>())["data"][0]["id"], (models_dir() / "m.gguf").string());

  Json chat = Json::parse(call("test_openai_chat", {{"model", "m.gguf"}}).text);
  EXPECT_EQ(chat["response"], "Hello!");
  EXPECT_EQ(call("server_complete", {{"messages", Json::array({{{"role", "user"}, {"content", "Title?"}}})}}).text,
            "\"Hello!\"");

  // A server the application knows nothing of is named by its first model id.
  state().current_model()->set(std::nullopt);
  // With the record cleared while the server runs on, the command has to ask the server, which
  // answers with the full path instead of the bare file name. The next check shows that the answer
  // is then recorded.
  EXPECT_EQ(Json::parse(call("server_loaded_model").text), (models_dir() / "m.gguf").string());
  EXPECT_EQ(state().current_model()->get(), (models_dir() / "m.gguf").string());
}

TEST_F(ServerSupervision, OutputLinesReachEventsAndLogs) {
  // The pieces cover the ways output can arrive. A lone carriage return ends a line, so
  // "10%\r20%\r" gives two lines, and blank lines are dropped. The euro sign e2 82 ac comes in two
  // writes 100 ms apart and must be joined again. The invalid byte ff and the cut-off e2 82 each
  // become one replacement character. The last text has no line end but is still delivered,
  // without its leading spaces.
  test::write_fake_llama_script(
      {{"output", Json::array({
                      {{"stream", "stdout"}, {"text", "plain line\n"}},
                      {{"stream", "stdout"}, {"text", "crlf line\r\n"}},
                      {{"stream", "stdout"}, {"text", "10%\r20%\r"}},
                      {{"stream", "stdout"}, {"text", "\n\n   \t\n"}},
                      {{"stream", "stderr"}, {"text", "on stderr\n"}},
                      {{"stream", "stdout"}, {"text", "price "}},
                      {{"stream", "stdout"}, {"hex", "e2"}},
                      {{"stream", "stdout"}, {"hex", "82ac"}, {"delay_ms", 100}},
                      {{"stream", "stdout"}, {"text", " each\n"}},
                      {{"stream", "stdout"}, {"hex", "ff626164e2820a"}},
                      {{"stream", "stdout"}, {"text", "  no line end"}},
                  })}});
  ASSERT_TRUE(start().ok);
  // The logs are read only after the stop, when the server has ended and writes nothing more.
  ASSERT_TRUE(call("server_stop").ok);

  const std::vector<std::string> from_stdout = {"plain line", "crlf line", "10%", "20%", "price \xE2\x82\xAC each",
                                                "\xEF\xBF\xBD" "bad\xEF\xBF\xBD", "no line end"};
  std::vector<std::string> lines = logs();
  std::vector<std::string> stdout_lines;
  for (const auto& line : lines) {
    // Leaves out the fake's own messages and the stderr line. Where the stderr line falls among
    // the stdout lines is not laid down, so it is only looked for by presence.
    if (line.find("listening") == std::string::npos && line.find("signal") == std::string::npos && line != "on stderr") {
      stdout_lines.push_back(line);
    }
  }
  EXPECT_EQ(stdout_lines, from_stdout);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "on stderr"), lines.end());

  // Every stored line went out in a server-log event, whose payload is a batch (list) of lines.
  std::vector<std::string> events;
  for (const auto& payload : sink_.payloads("server-log")) {
    for (const auto& line : payload) events.push_back(line.get<std::string>());
  }
  // Sorting both lists leaves order out of the comparison, while a lost or doubled line still
  // shows up.
  std::sort(events.begin(), events.end());
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(events, lines);
  EXPECT_EQ(Json::parse(call("server_get_logs").text).size(), lines.size());
}

TEST_F(ServerSupervision, ServerThatDiesAtOnceFailsTheStart) {
  std::string many;
  for (int i = 1; i <= 2100; ++i) many += "line " + std::to_string(i) + "\n";
  // The fake prints 2100 lines and exits with code 1, which is enough to overflow the stored log
  // and to give the error message more output than it quotes.
  test::write_fake_llama_script({{"output", Json::array({{{"stream", "stdout"}, {"text", many}}})}, {"exit_code", 1}});
  Reply r = start();
  EXPECT_FALSE(r.ok);
  std::string expected = "llama-server stopped right after it started (exit status: 1). Its last output lines:";
  // The message quotes the last ten lines: 2091 up to and including 2100.
  for (int i = 2091; i <= 2100; ++i) expected += "\nline " + std::to_string(i);
  EXPECT_EQ(r.text, expected);
  expect_no_records();
  EXPECT_EQ(call("server_loaded_model").text, "null");

  // The newest 2000 lines are kept.
  auto lines = logs();
  ASSERT_EQ(lines.size(), 2000u);
  EXPECT_EQ(lines.front(), "line 101");
  EXPECT_EQ(lines.back(), "line 2100");

  // The fake refuses a flag it does not know, as the real server does: the start names the reason.
  test::write_fake_llama_script(Json::object());
  ServerConfig odd = state().config();
  odd.cache_type_k = "F16";
  ASSERT_EQ(state().set_config(odd), std::nullopt);
  // Only the output of this run is quoted. The log still holds lines of the run before, but they
  // must not be passed off as the reason for this failure.
  EXPECT_EQ(start().text,
            "llama-server stopped right after it started (exit status: 1). Its last output lines:\n"
            "Unsupported cache type: F16");
  EXPECT_EQ(logs().back(), "Unsupported cache type: F16");
  EXPECT_EQ(logs()[logs().size() - 2], "line 2100") << "lines of earlier runs stay ahead";
}

TEST_F(ServerSupervision, RestartWaitsForTheOldServerToEnd) {
  // The old server holds on for 1.5 seconds after SIGTERM. A restart that did not wait for its end
  // would find the port still taken.
  test::write_fake_llama_script({{"term_ignore_ms", 1500}});
  ASSERT_TRUE(start().ok);
  pid_t first = server_pid();
  Reply r = call("server_load_model", {{"name", "m.gguf"}});
  ASSERT_TRUE(r.ok) << r.text;
  pid_t second = server_pid();
  EXPECT_NE(first, second);
  EXPECT_EQ(proc_state(first), 0) << "the old server ended (and was reaped) before the new one started";

  // The old server got SIGTERM before the new one was launched, and the new one could bind the port.
  auto records = test::fake_llama_records();
  std::vector<std::string> order;
  // Reduces the fake's records to launches and signals in the order they were written. Exactly
  // three are expected, so a second signal or an extra launch fails the comparison too.
  for (const auto& entry : records) {
    if (entry["event"] == "start") order.push_back("start " + std::to_string(entry["pid"].get<int>()));
    if (entry["event"] == "signal") order.push_back("signal " + std::to_string(entry["signal"].get<int>()));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"start " + std::to_string(first), "signal 15", "start " + std::to_string(second)}));
  EXPECT_EQ(call("server_health").text, R"({"connected":true,"loading":false,"version":"llama.cpp","error":null})");
}

TEST_F(ServerSupervision, StartingAgainReplacesTheRunningServer) {
  ASSERT_TRUE(start().ok);
  pid_t first = server_pid();
  Reply r = start();
  ASSERT_TRUE(r.ok) << r.text;
  pid_t second = server_pid();
  EXPECT_NE(first, second);
  // Starting again must go through a stop first, because the new process id overwrites the old one
  // in the records and nothing could reach the first server afterwards.
  EXPECT_EQ(proc_state(first), 0) << "the first server was stopped, not left running unrecorded";
  EXPECT_TRUE(call("server_stop").ok);
  EXPECT_EQ(proc_state(second), 0);
}

TEST_F(ServerSupervision, ConcurrentLoadsLeaveOnlyTheRecordedServer) {
  // Two model loads at the same moment (a double click): whichever launches last must have stopped the
  // other first, so no server is left running that stop can no longer reach.
  test::write_text(models_dir() / "n.gguf", "GGUF");
  for (int round = 0; round < 3; ++round) {
    Reply first, second;
    // Both threads spin on this flag, so the two loads begin as close together as possible instead
    // of one thread getting ahead while the other is still being created.
    std::atomic<bool> go{false};
    std::thread a([&] {
      while (!go) std::this_thread::yield();
      first = call("server_load_model", {{"name", "m.gguf"}});
    });
    std::thread b([&] {
      while (!go) std::this_thread::yield();
      second = call("server_load_model", {{"name", "n.gguf"}});
    });
    go = true;
    a.join();
    b.join();
    // One of the loads may fail, because the other can stop its server while it is still starting.
    // Both failing would leave the user without a server.
    EXPECT_TRUE(first.ok || second.ok) << first.text << " / " << second.text;
    const pid_t recorded = server_pid();
    // The records pile up over the rounds, so this also looks at servers of earlier rounds. An
    // ended process counts as gone whether it has been reaped (0) or not yet ('Z').
    for (const auto& launch : test::fake_llama_records("start")) {
      const pid_t pid = launch["pid"].get<pid_t>();
      const char st = proc_state(pid);
      if (st != 0 && st != 'Z') {
        EXPECT_EQ(pid, recorded) << "round " << round << ": a server runs unrecorded";
      }
    }
    ASSERT_TRUE(call("server_stop").ok);
    // After the stop every server launched so far has to end, including one that lost the race.
    for (const auto& launch : test::fake_llama_records("start")) {
      EXPECT_TRUE(ended_eventually(launch["pid"].get<pid_t>())) << "round " << round;
    }
  }
}

TEST_F(ServerSupervision, NoModelNamedAfterAStopWhileTheServerTookItsTimeToEnd) {
  // The server keeps answering for a while after SIGTERM; the loaded-model probe may learn its model
  // from it again in that time, but once stop has answered no model is named.
  test::write_fake_llama_script({{"term_ignore_ms", 1500}});
  ASSERT_TRUE(start().ok);
  std::atomic<bool> stopped{false};
  // The stop runs in a thread of its own because the probe has to be answered while the stop is
  // still waiting for the server to end.
  std::thread stopper([&] {
    call("server_stop");
    stopped = true;
  });
  bool learnt = false;
  while (!stopped) {
    // With a pause of 20 ms there are at most about 75 probes in the 1.5 seconds the server holds
    // on. One that names a model is enough to show that the case arose.
    if (call("server_loaded_model").text != "null") learnt = true;
    std::this_thread::sleep_for(20ms);
  }
  stopper.join();
  EXPECT_TRUE(learnt) << "the probe never reached the ending server; the case was not exercised";
  // A probe that was under way during the stop must not leave its late answer in the records once
  // the stop has answered.
  EXPECT_EQ(call("server_loaded_model").text, "null");
  expect_no_records();
}

TEST_F(ServerSupervision, StopEscalatesToSigkill) {
  // The fake would sit out SIGTERM for ten minutes, so the stop can only finish in reasonable time
  // by going on to SIGKILL.
  test::write_fake_llama_script({{"term_ignore_ms", 600000}});
  ASSERT_TRUE(start().ok);
  pid_t pid = server_pid();
  ASSERT_TRUE(call("server_stop").ok);
  EXPECT_EQ(proc_state(pid), 0);
  expect_no_records();
  // Only the SIGTERM is counted: no process can catch SIGKILL, so the fake cannot record it.
  EXPECT_EQ(test::fake_llama_records("signal").size(), 1u);
  EXPECT_NE(std::find(logs().begin(), logs().end(), "received signal 15, shutting down"), logs().end());
}

// A server on the configured port that this application did not start: stop cannot end it, so it says so
// rather than answering success while the server keeps serving.
TEST_F(ServerSupervision, StopRefusesAServerThisAppDidNotStart) {
  const std::string refusal = "The server on port " + std::to_string(port_) +
                              " was not started by Kestrune; stop it where it was started.";
  struct Case {
    const char* name;
    Json script;
  } cases[] = {
      {"answering", Json::object()},
      {"loading its model", {{"loading_ms", 600000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path script = home_.path() / "outside.json";
    Json written = c.script;
    // The outside server writes to a record file of its own, which keeps its launches and signals
    // out of the records of servers the App starts.
    written["record"] = (home_.path() / "outside.jsonl").string();
    test::write_text(script, written.dump());
    Process outside = test::start_own_fake_llama(port_, script);

    // Both commands must refuse, since both would otherwise claim that the model was unloaded.
    for (const char* command : {"server_stop", "server_unload_model"}) {
      Reply r = call(command);
      EXPECT_FALSE(r.ok) << command;
      EXPECT_EQ(r.text, refusal) << command;
    }
    EXPECT_FALSE(outside.try_wait().has_value());  // not signalled: it still runs
    EXPECT_EQ(state().server_pid()->get(), std::nullopt);
    HealthStatus health = server_health(state());
    // Either state proves that the port is still served: the first case is connected, the second
    // is loading for as long as the test runs.
    EXPECT_TRUE(health.connected || health.loading);

    outside.kill(SIGTERM);
    // Waiting for the end frees the port, both for the check below and for the server of the next
    // case.
    outside.wait();
    // With nothing on the port, stopping is the no-op it always was.
    EXPECT_TRUE(call("server_stop").ok);
  }

  // A server of our own on the port is stopped as ever.
  ASSERT_TRUE(start().ok);
  // Waits until the server answers, so that the stop meets an occupied port just as in the refused
  // cases. What differs is that this server's process id is recorded.
  EXPECT_TRUE(eventually([&] { return server_health(state()).connected; }));
  Reply stopped = call("server_stop");
  EXPECT_TRUE(stopped.ok) << stopped.text;
  expect_no_records();
}

TEST_F(ServerSupervision, ExitWatcherClearsTheRecords) {
  ASSERT_TRUE(start().ok);
  pid_t pid = server_pid();
  ::kill(pid, SIGKILL);
  // The server was killed behind the App's back, so its end is noticed in the background and has
  // to be waited for.
  EXPECT_TRUE(eventually([&] { return !state().server_pid()->get(); }));
  // This check follows as soon as the process id is gone, so the model must be cleared no later
  // than the process id.
  expect_no_records();
  EXPECT_EQ(call("server_loaded_model").text, "null");
  EXPECT_EQ(proc_state(pid), 0);

  // The records of a later start are not touched by the earlier watcher.
  ASSERT_TRUE(start().ok);
  EXPECT_EQ(state().current_model()->get(), "m.gguf");
}

TEST_F(ServerSupervision, KilledApplicationLeavesNoServerBehind) {
  ProcessOptions owner;
  // A helper program plays the application, because the test cannot kill its own process. It
  // shares the temporary home, so it finds the same fake server and model, and its first output
  // line is the server's process id.
  owner.argv = {std::string(KESTRUNE_FAKES_DIR) + "/server-owner", "m.gguf"};
  owner.env["HOME"] = home_.path().string();
  owner.stdout_mode = Stdio::Pipe;
  owner.kill_on_drop = true;
  Process app = Process::spawn(owner);
  LineReader lines(app.stdout_fd());
  auto pid_line = lines.next();
  ASSERT_TRUE(pid_line);
  pid_t server = std::stoi(*pid_line);
  ASSERT_GT(server, 0);
  EXPECT_NE(proc_state(server), 0);

  // SIGKILL leaves the helper no chance to run any clean-up, so only the kernel's parent-death
  // signal can end the server.
  app.kill(SIGKILL);
  EXPECT_EQ(app.wait().signal, SIGKILL);
  EXPECT_TRUE(ended_eventually(server));
  EXPECT_EQ(test::fake_llama_records("start").at(0)["pdeathsig"], SIGKILL);
}

}  // namespace
}  // namespace kestrune
