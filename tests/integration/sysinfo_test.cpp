/*
 * Checks the memory and processor figures shown to the user. The parsing functions are tried on
 * fixed text, while the commands run through a real App with fake tools such as nvidia-smi in a
 * temporary folder. The server's memory is looked up by the process id in the ServerState, so
 * those tests set that record to a process of their choice instead of starting a server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "lib/core/app.h"
#include "platform/process.h"
#include "server/state.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"
#include "sysinfo/sysinfo.h"

namespace kestrune {
namespace {

TEST(Meminfo, Extraction) {
  const std::string text =
      "MemTotal:       16318756 kB\n"
      "MemFree:         1234 kB\n"
      "MemAvailableX:   1 kB\n"
      "MemAvailable:    8000000 kB\n"
      "Broken:\n"
      "Weird:  +12 kB\n"
      "Bad:    12x kB";
  struct Case {
    const char* key;
    std::uint64_t kb;
  };
  // Keys match as prefixes and the first matching line wins, so "Mem" gives the MemTotal figure. A
  // plus sign is accepted, but a missing key, a missing number or trailing letters as in "12x"
  // give 0.
  const Case cases[] = {{"MemTotal", 16318756}, {"MemFree", 1234}, {"Broken", 0}, {"Weird", 12},
                        {"Bad", 0},            {"Missing", 0},    {"Mem", 16318756}};
  for (const auto& c : cases) EXPECT_EQ(extract_meminfo_kb(text, c.key), c.kb) << c.key;
  // The first line that begins with the key decides, even a longer key.
  EXPECT_EQ(extract_meminfo_kb(text, "MemAvailable"), 1u);
}

TEST(NvidiaSmi, OutputForms) {
  EXPECT_EQ(sum_gpu_mib("8192\n24576\n"), 32768u);
  // Only 8192 and +16 count, which makes 8208. The last number is 2 to the power of 64, one more
  // than 64 bits can hold, so it is skipped like the text and the negative number.
  EXPECT_EQ(sum_gpu_mib(" 8192 \r\n[N/A]\n\n+16\n-3\n18446744073709551616\n"), 8208u);
  EXPECT_EQ(sum_gpu_mib(""), 0u);
}

class SysinfoCommands : public ::testing::Test {
 protected:
  Json ok(const std::string& name) {
    Reply r = app_.dispatcher().call_sync(name, Json::object());
    EXPECT_TRUE(r.ok) << r.text;
    // After a failed command the caller gets a null value, so the error text is never parsed as
    // JSON.
    return r.ok ? parse_strict(r.text) : Json();
  }
  test::TempHome home_;
  NullEventSink events_;
  App app_{events_};
  test::FakeTools tools_{home_.path() / "bin"};
};

TEST_F(SysinfoCommands, SystemMemoryWithTheGpuToolInEachState) {
  struct Case {
    const char* script;  // nullptr: no nvidia-smi at all
    std::uint64_t gpu;
  };
  // The tool reports MiB and the command answers bytes: 8192 + 24576 = 32768, times 1048576. A
  // tool that fails counts as no GPU memory, even if it printed a number first.
  const Case cases[] = {
      {"echo 8192; echo 24576", 32768ull * 1048576},
      {"echo 'not a number'; echo 100", 100ull * 1048576},
      {"echo 8192; exit 3", 0},
      {"kill -9 $$", 0},
      {"sleep 60", 0},  // hangs: killed after the time-out
  };
  for (const auto& c : cases) {
    tools_.add("nvidia-smi", c.script);
    Json memory = ok("get_system_memory");
    EXPECT_EQ(memory["gpu_memory"], c.gpu) << c.script;
    EXPECT_GT(memory["total_ram"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(memory["unified_memory"], false);
  }
  Reply r = app_.dispatcher().call_sync("get_system_memory", Json::object());
  EXPECT_EQ(r.text.find(R"({"total_ram":)"), 0u) << "fields in declaration order: " << r.text;
}

TEST_F(SysinfoCommands, ServerMemory) {
  EXPECT_EQ(ok("get_llm_memory"), (Json{{"rss_bytes", 0}, {"running", false}}));

  ProcessOptions options;
  options.argv = {"sleep", "30"};
  options.kill_on_drop = true;
  Process child = Process::spawn(options);
  app_.server().server_pid()->set(static_cast<std::uint32_t>(child.pid()));
  Json running = ok("get_llm_memory");
  EXPECT_EQ(running["running"], true);
  EXPECT_GT(running["rss_bytes"].get<std::uint64_t>(), 0u);

  child.kill(SIGKILL);
  // Until it is waited for, a killed child keeps its process id as a zombie. Reaping it makes the
  // recorded id truly stale.
  child.wait();
  EXPECT_EQ(ok("get_llm_memory"), (Json{{"rss_bytes", 0}, {"running", false}}));

  // An id no process has.
  app_.server().server_pid()->set(0x3fffffff);
  // The id is far above the highest one Linux hands out, so it cannot belong to a running process
  // by chance.
  EXPECT_EQ(ok("get_llm_memory"), (Json{{"rss_bytes", 0}, {"running", false}}));
}

TEST_F(SysinfoCommands, OwnProcessStats) {
  Json real = ok("get_process_stats");
  EXPECT_GT(real["memory_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_GE(real["cpu_percent"].get<double>(), 0.0);
}

// The figures are read, not asked of ps or of a missing nvidia-smi: a child on every poll of the dashboard
// cost the window more than the figures.
TEST_F(SysinfoCommands, PollsStartNoChildProcess) {
  const auto ran = home_.path() / "ran";
  // This ps leaves a file behind when it is run, so the missing file at the end proves that nobody
  // called it.
  tools_.add("ps", "touch '" + ran.string() + "'; echo 1 1");
  app_.server().server_pid()->set(static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(ok("get_llm_memory")["running"], true);
  ok("get_process_stats");
  EXPECT_EQ(ok("get_system_memory")["gpu_memory"], 0);
  EXPECT_FALSE(std::filesystem::exists(ran));
}

TEST(ProcessorShare, AsPsComputesIt) {
  const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  // A process that started 100 s after boot, looked at 40 s later.
  auto stat = [&](double busy_seconds) {
    const auto half = static_cast<std::uint64_t>(busy_seconds * hz / 2);
    // The name contains a closing bracket and a space, so the fields can only be found by
    // searching for the last bracket. The busy time is split evenly between user and system time.
    return "4242 (a name) with) S 1 1 1 0 -1 0 0 0 0 0 " + std::to_string(half) + " " + std::to_string(half) +
           " 0 0 20 0 1 0 " + std::to_string(static_cast<std::uint64_t>(100 * hz)) + " 1000 50";
  };
  struct Case {
    double busy_seconds;
    double percent;
  };
  // The process has lived 40 seconds, so 5 busy seconds are 12.5 %. The share is cut, not rounded,
  // to a tenth: 1.9 seconds are 4.75 % and give 4.7. Several threads can exceed 100 %.
  const Case cases[] = {{0, 0}, {5, 12.5}, {0.02, 0}, {1.9, 4.7}, {40, 100}, {100, 250}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(lifetime_cpu_percent(stat(c.busy_seconds), "140.00 500.00\n"), c.percent) << c.busy_seconds;
  }
  EXPECT_EQ(lifetime_cpu_percent("garbage", "140.00 1.00"), 0);
  EXPECT_EQ(lifetime_cpu_percent(stat(5), ""), 0);
  EXPECT_EQ(lifetime_cpu_percent(stat(5), "90.00 1.00"), 0) << "a start after the present";
}

}  // namespace
}  // namespace kestrune
