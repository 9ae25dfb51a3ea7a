/*
 * Runs real programs through Process::spawn and checks what the parent sees of them: exit status,
 * start errors, pipes, environment, signals, process groups and reaping. A typical test fills a
 * ProcessOptions, spawns, drains the piped output and only then waits, because a child that fills
 * a pipe nobody reads would never exit. Children that sleep for 30 seconds stand for programs that
 * do not end by themselves, so they are ended by a signal or by kill_on_drop.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/process.h"
#include "support/proc_watch.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

using test::ended_eventually;
using test::proc_state;
using namespace std::chrono_literals;

// Only stdout is piped; a test that needs another stream changes the returned options before it
// spawns.
ProcessOptions sh(const std::string& script) {
  ProcessOptions o;
  o.argv = {"sh", "-c", script};
  o.stdout_mode = Stdio::Pipe;
  return o;
}

// Reads to the end of the output before waiting, so a child that writes more than the pipe holds
// cannot block against a parent stuck in wait. The exit status is dropped, so callers judge by the
// text alone.
std::string run_output(const ProcessOptions& options) {
  Process p = Process::spawn(options);
  std::string out = read_to_end(p.stdout_fd());
  p.wait();
  return out;
}

TEST(Process, ExitStatuses) {
  struct Case {
    std::vector<std::string> argv;
    int code;
    int signal;
  };
  // An exited child has its code and signal 0, a killed one has code -1 and the signal's number.
  // In the last case $$ is the shell's own pid, so the shell itself dies by the signal.
  const Case cases[] = {
      {{"true"}, 0, 0},
      {{"false"}, 1, 0},
      {{"sh", "-c", "exit 3"}, 3, 0},
      {{"sh", "-c", "kill -9 $$"}, -1, SIGKILL},
  };
  for (const auto& c : cases) {
    ProcessOptions o;
    o.argv = c.argv;
    ExitStatus s = Process::spawn(o).wait();
    EXPECT_EQ(s.code, c.code) << c.argv.back();
    EXPECT_EQ(s.signal, c.signal) << c.argv.back();
  }
  EXPECT_EQ((ExitStatus{1, 0}).describe(), "exit status: 1");
  EXPECT_EQ((ExitStatus{-1, SIGKILL}).describe(), "signal: 9 (SIGKILL)");
}

TEST(Process, StartFailuresAreReportedWithTheSystemErrorText) {
  test::TempHome home;
  auto not_executable = home.path() / "plain.txt";
  test::write_text(not_executable, "hello");
  ::chmod(not_executable.c_str(), 0644);

  struct Case {
    ProcessOptions options;
    std::string text;
  };
  ProcessOptions missing;
  missing.argv = {"kestrune-no-such-program"};
  ProcessOptions missing_path;
  missing_path.argv = {(home.path() / "nothing-here").string()};
  ProcessOptions directory;
  directory.argv = {home.path().string()};
  ProcessOptions denied;
  denied.argv = {not_executable.string()};
  ProcessOptions bad_cwd;
  bad_cwd.argv = {"true"};
  bad_cwd.cwd = home.path() / "no-such-folder";
  ProcessOptions empty;

  // The texts come from the system's error numbers: 2 for a missing program and also for a missing
  // working folder, 13 for a folder or a file without an execute bit, 22 for an empty argv, which
  // names no program at all.
  const Case cases[] = {
      {missing, "No such file or directory (os error 2)"},
      {missing_path, "No such file or directory (os error 2)"},
      {directory, "Permission denied (os error 13)"},
      {denied, "Permission denied (os error 13)"},
      {bad_cwd, "No such file or directory (os error 2)"},
      {empty, "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    try {
      Process::spawn(c.options);
      ADD_FAILURE() << "started: " << (c.options.argv.empty() ? "" : c.options.argv[0]);
    } catch (const ProcessError& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

TEST(Process, PipesCarryAllThreeStreams) {
  ProcessOptions o;
  o.argv = {"sh", "-c", "read line; echo \"out:$line\"; echo err >&2"};
  o.stdin_mode = Stdio::Pipe;
  o.stdout_mode = Stdio::Pipe;
  o.stderr_mode = Stdio::Pipe;
  Process p = Process::spawn(o);
  ASSERT_TRUE(write_all(p.stdin_fd(), "hello\n"));
  // The shell's read is satisfied by the newline already sent. Reading stdout to its end before
  // stderr works because the child writes only a few bytes to stderr; a full stderr pipe would
  // stall both sides.
  p.close_stdin();
  EXPECT_EQ(read_to_end(p.stdout_fd()), "out:hello\n");
  EXPECT_EQ(read_to_end(p.stderr_fd()), "err\n");
  EXPECT_TRUE(p.wait().success());

  ProcessOptions quiet = sh("echo dropped; echo dropped >&2; cat");
  quiet.stdout_mode = Stdio::Null;
  quiet.stderr_mode = Stdio::Null;
  // cat ends only because the null input is at its end at once; with an inherited terminal it
  // would wait for typing.
  quiet.stdin_mode = Stdio::Null;
  EXPECT_TRUE(Process::spawn(quiet).wait().success());
}

TEST(Process, EnvironmentOverlayAndWorkingFolder) {
  test::TempHome home;
  ::setenv("KESTRUNE_PROCESS_TEST_DROP", "present", 1);
  ::setenv("KESTRUNE_PROCESS_TEST_KEEP", "kept", 1);

  // The form ${NAME-unset} without a colon prints "unset" only for a variable that does not exist,
  // so an overlay that merely emptied it would give "a b=c||kept" and fail.
  ProcessOptions o = sh("echo \"$KESTRUNE_A|${KESTRUNE_PROCESS_TEST_DROP-unset}|$KESTRUNE_PROCESS_TEST_KEEP|$(pwd)\"");
  o.env["KESTRUNE_A"] = "a b=c";
  o.env["KESTRUNE_PROCESS_TEST_DROP"] = std::nullopt;
  o.cwd = home.path();
  EXPECT_EQ(run_output(o), "a b=c|unset|kept|" + std::filesystem::canonical(home.path()).string() + "\n");

  // A cleared environment holds only the overlay; the program is still found through the overlay's PATH.
  ProcessOptions clean;
  clean.argv = {"env"};
  clean.stdout_mode = Stdio::Pipe;
  clean.clear_env = true;
  clean.env["PATH"] = "/usr/bin:/bin";
  clean.env["ONLY"] = "1";
  // env prints its variables in the order it received them, so this also fixes the overlay's
  // order: ONLY comes before PATH although PATH was set first.
  EXPECT_EQ(run_output(clean), "ONLY=1\nPATH=/usr/bin:/bin\n");

  ::unsetenv("KESTRUNE_PROCESS_TEST_DROP");
  ::unsetenv("KESTRUNE_PROCESS_TEST_KEEP");
}

TEST(Process, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
  // The test process ignores SIGPIPE (spawn does that) and this thread blocks SIGUSR1 and SIGTERM.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  // The mask belongs to the thread, and a forked child inherits it and keeps it across exec, so
  // without a reset in spawn the two blocked signals would show up in SigBlk.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  ProcessOptions o;
  // grep reads its own status with no shell in between that could change the signal settings
  // first.
  o.argv = {"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"};
  o.stdout_mode = Stdio::Pipe;
  std::string out = run_output(o);
  // The old mask is restored before the check, so the tests that follow run with normal signals
  // whatever the result.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(Process, PipeEndsDoNotLeakIntoOtherChildren) {
  // cat ends only when every write end of its input is closed: if the sleeping child had inherited the
  // parent's end, cat would never see the end of its input.
  ProcessOptions cat;
  cat.argv = {"cat"};
  cat.stdin_mode = Stdio::Pipe;
  cat.stdout_mode = Stdio::Pipe;
  Process reader = Process::spawn(cat);
  ProcessOptions sleeper;
  sleeper.argv = {"sleep", "30"};
  sleeper.kill_on_drop = true;
  // The order matters: the parent's end of cat's input must still be open when sleep is forked, or
  // there would be nothing to inherit.
  Process other = Process::spawn(sleeper);
  reader.close_stdin();
  EXPECT_EQ(read_to_end(reader.stdout_fd()), "");
  EXPECT_TRUE(reader.wait().success());
  // The sleeper still runs, so cat's end of input cannot have come from the sleeper's exit.
  EXPECT_FALSE(other.try_wait());
}

TEST(Process, WaitForKillAndGroupKill) {
  ProcessOptions o;
  o.argv = {"sleep", "30"};
  Process p = Process::spawn(o);
  EXPECT_FALSE(p.wait_for(20ms));
  EXPECT_FALSE(p.try_wait());
  EXPECT_TRUE(p.kill(SIGTERM));
  auto status = p.wait_for(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_FALSE(p.kill(SIGTERM)) << "a reaped child is never signalled again";
  // wait after the reap answers with the stored status, since the kernel gives a child's status
  // only once.
  EXPECT_EQ(p.wait().signal, SIGTERM);

  // A grandchild in the child's own group goes with the group.
  ProcessOptions group = sh("sleep 30 & echo $!; wait");
  group.new_process_group = true;
  Process leader = Process::spawn(group);
  LineReader lines(leader.stdout_fd());
  auto grandchild = lines.next();
  ASSERT_TRUE(grandchild);
  pid_t gpid = std::stoi(*grandchild);
  EXPECT_EQ(::getpgid(gpid), leader.pid());
  EXPECT_TRUE(leader.kill_group(SIGKILL));
  EXPECT_EQ(leader.wait().signal, SIGKILL);
  // The grandchild is not a child of this process and cannot be waited for, so its end is watched
  // by pid.
  EXPECT_TRUE(ended_eventually(gpid));
}

TEST(Process, EveryChildIsReaped) {
  pid_t quick_pid, slow_pid;
  {
    ProcessOptions quick;
    quick.argv = {"true"};
    Process p = Process::spawn(quick);
    quick_pid = p.pid();
  }  // dropped without a wait: a background thread reaps it
  EXPECT_TRUE(ended_eventually(quick_pid, false));
  {
    ProcessOptions slow;
    slow.argv = {"sleep", "30"};
    slow.kill_on_drop = true;
    Process p = Process::spawn(slow);
    slow_pid = p.pid();
  }  // killed and reaped before the destructor returns
  EXPECT_EQ(proc_state(slow_pid), 0);
  {
    ProcessOptions moved;
    moved.argv = {"sleep", "30"};
    moved.kill_on_drop = true;
    Process a = Process::spawn(moved);
    // The move hands the child to b, and assigning an empty Process over b must kill and reap it
    // just as the destructor would.
    Process b = std::move(a);
    slow_pid = b.pid();
    b = Process();
  }
  EXPECT_EQ(proc_state(slow_pid), 0);
}

TEST(Process, ParentDeathSignalFollowsTheForkingThread) {
  ProcessOptions o;
  o.argv = {"sleep", "30"};
  o.parent_death_signal = SIGKILL;
  o.kill_on_drop = true;

  // Forked by a thread that then ends: the kernel kills the child at once.
  Process direct;
  // The handle lives outside the thread, so it is the thread's end that kills the child and not
  // kill_on_drop.
  std::thread([&] { direct = Process::spawn(o); }).join();
  EXPECT_EQ(direct.wait().signal, SIGKILL);

  // Forked by the lasting thread: the child outlives the short worker.
  Process lasting;
  std::thread([&] { lasting = spawn_from_lasting_thread(o); }).join();
  EXPECT_FALSE(lasting.wait_for(200ms));
  lasting.kill(SIGKILL);
  EXPECT_EQ(lasting.wait().signal, SIGKILL);

  ProcessOptions missing;
  missing.argv = {"kestrune-no-such-program"};
  // A start failure on the lasting thread has to travel back and be thrown in the caller.
  EXPECT_THROW(spawn_from_lasting_thread(missing), ProcessError);
}

TEST(Process, PreExecHookRunsInTheChild) {
  ProcessOptions o = sh("umask");
  // The umask survives exec, so the shell reports what the hook set between fork and exec.
  o.pre_exec = [] { ::umask(077); };
  EXPECT_EQ(run_output(o), "0077\n");
}

TEST(Process, LineReader) {
  Process p = Process::spawn(sh("printf 'a\\nb\\r\\n\\nc'"));
  LineReader lines(p.stdout_fd());
  std::vector<std::string> got;
  while (auto line = lines.next()) got.push_back(*line);
  // Only the newline is cut off: "b\r" keeps its carriage return, the empty line counts as a line,
  // and the unfinished "c" is returned at the end of the output.
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b\r", "", "c"}));
  p.wait();

  // With exec, sleep takes over the shell's pid, so the later kill closes the last write end. A
  // separate sleep process would survive and hold the pipe open.
  ProcessOptions slow = sh("printf 'partial'; exec sleep 30");
  slow.kill_on_drop = true;
  Process q = Process::spawn(slow);
  LineReader waiting(q.stdout_fd());
  bool timed_out = false;
  EXPECT_FALSE(waiting.next_for(50ms, timed_out));
  EXPECT_TRUE(timed_out);
  q.kill(SIGKILL);
  // The timed-out call must have kept "partial" in the buffer; the end of the output now turns it
  // into the last line.
  EXPECT_EQ(waiting.next_for(10s, timed_out), std::optional<std::string>("partial"));
  EXPECT_FALSE(timed_out);
}

}  // namespace
}  // namespace kestrune
