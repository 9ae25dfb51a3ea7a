/*
 * Checks that killing the recorded server sends SIGKILL to a real child process, leaves the stored
 * pid in place, and does nothing when the record is unusable.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/core/lifecycle.h"
#include "server/state.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

pid_t start_sleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit ends the child without running the test program's exit
    // handlers.
    _exit(127);
  }
  return pid;
}

TEST(WindowDestroyed, KillsTheRecordedServerAndKeepsTheRecord) {
  test::TempHome home;
  ServerState state;
  pid_t pid = start_sleeper();
  ASSERT_GT(pid, 0);
  state.server_pid()->set(static_cast<std::uint32_t>(pid));

  EXPECT_TRUE(kill_recorded_server(state));
  int status = 0;
  // Collects the child's status and leaves no zombie; a sleep that ended by itself would fail
  // WIFSIGNALED.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(state.server_pid()->get(), std::optional<std::uint32_t>(static_cast<std::uint32_t>(pid)));
}

TEST(WindowDestroyed, SendsNothingWithoutAUsableRecord) {
  test::TempHome home;
  ServerState state;
  EXPECT_FALSE(kill_recorded_server(state));  // never started
  // 0 and ids beyond the pid range would signal a whole process group, this test included.
  for (std::uint32_t pid : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    state.server_pid()->set(pid);
    EXPECT_FALSE(kill_recorded_server(state)) << pid;
  }
}

}  // namespace
}  // namespace kestrune
