/*
 * Starts child processes, follows them to their end and reads and writes their pipes.
 * Process::spawn prepares whatever needs memory before the fork; the child then only rearranges
 * signals and descriptors and calls execve, and sends an error number back through a pipe if that
 * fails. What is known of a child lives in a shared State, whose mutex makes sure that it is
 * reaped once and that its pid is not signalled by kill() afterwards. A Process that is dropped
 * either kills and reaps its child or leaves the waiting to a detached thread. A lasting thread
 * can do the spawning for callers whose own thread may end sooner.
 */
#include "platform/process.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/fs.h"

extern char** environ;

namespace kestrune {

// ---- UniqueFd ----

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // release() empties the source before reset() closes what this object held, so the descriptor
  // has one owner throughout.
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// Closes the old descriptor before taking the new one, so `fd` must not be the one already held.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// ---- ExitStatus ----

std::string ExitStatus::describe() const {
  // `code` counts only when signal is 0. Signal 9 gives "signal: 9 (SIGKILL)"; a number without an
  // abbreviation is printed alone.
  if (signal != 0) {
    const char* abbrev = ::sigabbrev_np(signal);
    return "signal: " + std::to_string(signal) + (abbrev ? " (SIG" + std::string(abbrev) + ")" : std::string());
  }
  return "exit status: " + std::to_string(code);
}

namespace {

ExitStatus decode_status(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

// A reader that went away must show up as EPIPE on the write, not end the application.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    // Changes only the default disposition, so a handler the application installed stays. An
    // ignored signal stays ignored across exec, which is one reason why the child resets its
    // signals.
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  });
}

UniqueFd open_null() {
  // Opened for both reading and writing, so that one descriptor can serve as input and as output.
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since later calls may change errno.
    int err = errno;
    throw ProcessError(err, os_error_text(err));
  }
  return UniqueFd(fd);
}

void make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  // The close-on-exec flag is set in the same call, so a fork in another thread cannot catch the
  // ends without it and let its program hold the pipe open.
  if (::pipe2(fds, O_CLOEXEC) < 0) {
    int err = errno;
    throw ProcessError(err, os_error_text(err));
  }
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
}

// The child's environment, as NAME=value strings.
std::vector<std::string> build_environment(const ProcessOptions& options, std::optional<std::string>& path_value) {
  std::map<std::string, std::string> vars;
  if (!options.clear_env && environ) {
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      auto eq = entry.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  for (const auto& [name, value] : options.env) {
    // A name given without a value removes the inherited variable.
    if (value) vars[name] = *value;
    else vars.erase(name);
  }
  // Read after the changes above: the PATH the child will get decides where its program is looked
  // for. Without one, path_value stays empty.
  if (auto it = vars.find("PATH"); it != vars.end()) path_value = it->second;
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// Where exec will look for the program, in order (execvp's search, done before the fork so that the
// child does not allocate).
std::vector<std::string> exec_candidates(const std::string& program, const std::optional<std::string>& path_value) {
  // No candidates: the child's loop over them does nothing and reports ENOENT.
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return {program};
  std::string path = path_value ? *path_value : std::string("/usr/local/bin:/usr/bin:/bin");
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry in PATH means the current directory: "/bin::/usr/bin" with "ls" gives
    // "/bin/ls", "ls" and "/usr/bin/ls".
    out.push_back(dir.empty() ? program : dir + "/" + program);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

[[noreturn]] void child_fail(int report_fd, int err) {
  // The bare error number goes to the parent, which waits for it in spawn. _exit then skips the
  // exit handlers and stdio buffers copied from the parent, which must not run or be flushed
  // twice.
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

// ---- Process ----

struct Process::State {
  // Ours only until the child is reaped; after that the system may give the number to another
  // process.
  pid_t pid = -1;
  UniqueFd pidfd;  // readable once the child has ended; absent on kernels without pidfd_open
  bool own_group = false;
  bool kill_on_drop = false;
  // Guards `status` and the moment between checking it and signalling the pid.
  std::mutex mutex;
  std::optional<ExitStatus> status;  // set once, when reaped
  // The parent's ends of the pipes; empty for a stream that is not piped.
  UniqueFd in, out, err;
};

namespace {

// Reaps the child if it has ended (blocking=false) or once it ends (blocking=true); under the lock so
// that kill() never signals a reaped pid.
std::optional<ExitStatus> reap(Process::State& s, bool blocking) {
  std::lock_guard lock(s.mutex);
  // A child can be reaped only once, so later callers get the stored result.
  if (s.status) return s.status;
  int raw = 0;
  pid_t r;
  do {
    // Without blocking, waitpid returns 0 for a child still running; neither branch below applies
    // and the result stays empty.
    r = ::waitpid(s.pid, &raw, blocking ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == s.pid) {
    s.status = decode_status(raw);
  } else if (r < 0) {
    // ECHILD: someone set SIGCHLD to be ignored and the kernel reaped it; the status is lost.
    s.status = ExitStatus{};
  }
  return s.status;
}

ExitStatus wait_state(Process::State& s) {
  {
    // Held only for the look at the status: keeping it during the wait would block kill() for as
    // long as the child runs.
    std::lock_guard lock(s.mutex);
    if (s.status) return *s.status;
  }
  // Wait for the end without reaping, so that the pid stays ours until reap() takes it under the lock.
  siginfo_t info{};
  // WNOWAIT leaves the ended child as a zombie, which keeps its pid from being reused.
  while (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  // Returns promptly, as the child has ended or another thread has reaped it already. A blocking
  // reap sets the status on success and on failure alike, so there is a value to dereference.
  return *reap(s, true);
}


// Children that went without an end no thread could be started to wait for (the system refused a
// thread): each Process that goes reaps those that have ended since, so they stay zombies only that long.
class Unwaited {
 public:
  void add(std::shared_ptr<Process::State> state) {
    std::lock_guard lock(mutex_);
    states_.push_back(std::move(state));
  }
  void reap_ended() {
    std::lock_guard lock(mutex_);
    std::erase_if(states_, [](const std::shared_ptr<Process::State>& s) { return reap(*s, false).has_value(); });
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Process::State>> states_;
};

Unwaited& unwaited() {
  static Unwaited* list = new Unwaited();  // never destroyed: a Process may go during exit
  return *list;
}

}  // namespace

Process Process::spawn(const ProcessOptions& options) {
  if (options.argv.empty()) throw ProcessError(EINVAL, os_error_text(EINVAL));
  ignore_sigpipe_once();

  std::optional<std::string> path_value;
  std::vector<std::string> env_strings = build_environment(options, path_value);
  // The pointers lead into env_strings, which must not change from here until the exec; execve
  // needs the closing null.
  std::vector<char*> envp;
  envp.reserve(env_strings.size() + 1);
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings = options.argv;
  std::vector<char*> argv;
  argv.reserve(argv_strings.size() + 1);
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::vector<std::string> candidates = exec_candidates(options.argv.front(), path_value);
  std::string cwd = options.cwd ? options.cwd->string() : std::string();

  // The child's ends (index 0, 1, 2) and the parent's ends.
  UniqueFd child_end[3];
  UniqueFd parent_end[3];
  UniqueFd null_fd;
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Pipe) {
      // The child reads its stdin but writes the other two, so the ends are swapped for index 0.
      if (i == 0) make_pipe(child_end[0], parent_end[0]);
      else make_pipe(parent_end[i], child_end[i]);
    } else if (modes[i] == Stdio::Null && !null_fd) {
      null_fd = open_null();
    }
  }
  int child_fd[3];
  for (int i = 0; i < 3; ++i) {
    // -1 stands for a stream the child simply inherits.
    child_fd[i] = modes[i] == Stdio::Pipe ? child_end[i].get() : modes[i] == Stdio::Null ? null_fd.get() : -1;
  }

  UniqueFd report_read, report_write;
  // Tells the parent how the exec went: success closes the write end through close-on-exec and the
  // parent reads the end of the stream, failure sends an errno first.
  make_pipe(report_read, report_write);

  // Taken before the fork so that the child can tell whether its parent has died since.
  const pid_t parent_pid = ::getpid();
  const int death_signal = options.parent_death_signal;
  const bool new_group = options.new_process_group;
  const std::function<void()>* pre_exec = options.pre_exec ? &options.pre_exec : nullptr;
  const int report_fd = report_write.get();

  // Block every signal across the fork, so that no handler of the application runs in the child before
  // the dispositions are reset.
  sigset_t all, old_mask;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old_mask);

  pid_t pid = ::fork();
  if (pid == 0) {
    // Child: async-signal-safe calls only from here on.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    // Exec resets handlers by itself but keeps ignored signals ignored, so each is set back
    // explicitly.
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP) continue;
      if (::sigaction(sig, &dfl, nullptr) != 0) {
        // The C library keeps two real-time signals for itself and refuses to touch them, yet a parent
        // (make, for one) may have left them ignored: reset them with the system call itself.
        struct {
          void (*handler)(int);
          unsigned long flags;
          void (*restorer)();
          unsigned long mask;
        } kernel_default{SIG_DFL, 0, nullptr, 0};
        ::syscall(SYS_rt_sigaction, sig, &kernel_default, nullptr, sizeof kernel_default.mask);
      }
    }
    // The child becomes leader of a group numbered like its pid, which kill_group relies on. As
    // spawn returns only after the exec, the group exists by then.
    if (new_group && ::setpgid(0, 0) < 0) child_fail(report_fd, errno);
    if (death_signal != 0) {
      ::prctl(PR_SET_PDEATHSIG, death_signal);
      // If the parent died before the prctl call, no signal would come any more, so the child
      // sends it to itself. Anything but SIGKILL stays pending until the mask is cleared below.
      if (::getppid() != parent_pid) ::kill(::getpid(), death_signal);
    }
    // Move sources out of 0..2 first so that one dup2 cannot overwrite another's source.
    int src[3] = {child_fd[0], child_fd[1], child_fd[2]};
    for (int i = 0; i < 3; ++i) {
      // With sources {1, 0, 2}, copying 1 onto 0 would destroy the source that stream 1 still
      // needs; both are moved to 3 or above first.
      if (src[i] >= 0 && src[i] < 3 && src[i] != i) {
        src[i] = ::fcntl(src[i], F_DUPFD_CLOEXEC, 3);
        if (src[i] < 0) child_fail(report_fd, errno);
      }
    }
    for (int i = 0; i < 3; ++i) {
      if (src[i] < 0) continue;
      // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
      // cleared by hand. A real dup2 yields a copy without it.
      if (src[i] == i) {
        int flags = ::fcntl(i, F_GETFD);
        if (flags >= 0) ::fcntl(i, F_SETFD, flags & ~FD_CLOEXEC);
      } else if (::dup2(src[i], i) < 0) {
        child_fail(report_fd, errno);
      }
    }
    // Comes before the exec, so a relative program path is resolved in the new directory.
    if (!cwd.empty() && ::chdir(cwd.c_str()) < 0) child_fail(report_fd, errno);
    // Runs in the forked child with signals still blocked, so it may make async-signal-safe calls
    // only.
    if (pre_exec) (*pre_exec)();
    // The mask survives exec; without this the program would start with its signals blocked.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = ENOENT;
    bool denied = false;
    for (const auto& candidate : candidates) {
      ::execve(candidate.c_str(), argv.data(), envp.data());
      // Remembered while the search goes on: a later directory may hold a program that can be run.
      // If none does, EACCES is reported rather than ENOENT.
      if (errno == EACCES) {
        denied = true;
      } else if (errno != ENOENT && errno != ENOTDIR) {
        // Any other error means that the file was found but cannot be started, so the search ends
        // with that error.
        err = errno;
        denied = false;
        break;
      }
    }
    if (denied) err = EACCES;
    child_fail(report_fd, err);
  }

  int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (pid < 0) throw ProcessError(fork_errno, os_error_text(fork_errno));

  // The parent must drop its copies of the child's ends, or it would never see the end of the
  // child's output. The same holds for report_write: the read below would wait forever.
  for (auto& fd : child_end) fd.reset();
  null_fd.reset();
  report_write.reset();

  int child_errno = 0;
  std::size_t got = 0;
  // Blocks until the exec has succeeded or failed. A child killed before either also yields 0
  // bytes and counts as started; its status then shows the signal.
  while (got < sizeof child_errno) {
    ssize_t n = ::read(report_read.get(), reinterpret_cast<char*>(&child_errno) + got, sizeof child_errno - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > 0) {
    int raw = 0;
    // The failed child is reaped here, since no Process will exist to do it.
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    if (got < sizeof child_errno) child_errno = EIO;
    throw ProcessError(child_errno, os_error_text(child_errno));
  }

  Process p;
  p.state_ = std::make_shared<State>();
  p.state_->pid = pid;
  p.state_->own_group = new_group;
  p.state_->kill_on_drop = options.kill_on_drop;
  // A failed call gives -1, which leaves pidfd empty and makes wait_for sleep between checks
  // instead.
  p.state_->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  p.state_->in = std::move(parent_end[0]);
  p.state_->out = std::move(parent_end[1]);
  p.state_->err = std::move(parent_end[2]);
  return p;
}

Process::~Process() {
  if (!state_) return;
  // Closing the pipes first lets a child that reads its stdin see the end of it.
  state_->in.reset();
  state_->out.reset();
  state_->err.reset();
  if (try_wait()) return;
  if (state_->kill_on_drop) {
    kill(SIGKILL);
    // Blocks until the child is gone, so with kill_on_drop it does not outlive its Process.
    wait();
    return;
  }
  unwaited().reap_ended();
  try {
    // The thread holds its own share of the state, which therefore outlives this object; the child
    // itself runs on undisturbed.
    std::thread([state = state_] { wait_state(*state); }).detach();
  } catch (const std::system_error&) {
    unwaited().add(state_);
  }
}

Process::Process(Process&& other) noexcept : state_(std::move(other.state_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // Takes over the old child, whose destructor runs at the end of this block, once the new state
    // is in place. With kill_on_drop the assignment therefore waits for the old child to end.
    Process old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

pid_t Process::pid() const { return state_ ? state_->pid : -1; }

bool Process::kill(int sig) const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->status) return false;
  return ::kill(state_->pid, sig) == 0;
}

bool Process::kill_group(int sig) const {
  // The status is not consulted, unlike in kill(): the group may still hold the child's own
  // children after the child has been reaped.
  if (!state_ || !state_->own_group) return false;
  return ::kill(-state_->pid, sig) == 0;
}

ExitStatus Process::wait() const {
  if (!state_) return ExitStatus{};
  return wait_state(*state_);
}

std::optional<ExitStatus> Process::try_wait() const {
  if (!state_) return ExitStatus{};
  return reap(*state_, false);
}

std::optional<ExitStatus> Process::wait_for(std::chrono::milliseconds timeout) const {
  if (!state_) return ExitStatus{};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    // Asked before the deadline, so a timeout of 0 still notices a child that has ended.
    if (auto status = try_wait()) return status;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (state_->pidfd) {
      // The remaining time was cut to whole milliseconds; one more is added so that the wait does
      // not end just short of the deadline.
      pollfd pfd{state_->pidfd.get(), POLLIN, 0};
      ::poll(&pfd, 1, static_cast<int>(left.count()) + 1);
    } else {
      std::this_thread::sleep_for(std::min(pause, left));
      // Without a pidfd the checks come after 1, 2, 4 ms and so on, up to every 50 ms.
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
}

int Process::stdin_fd() const { return state_ ? state_->in.get() : -1; }
int Process::stdout_fd() const { return state_ ? state_->out.get() : -1; }
int Process::stderr_fd() const { return state_ ? state_->err.get() : -1; }
// The caller owns the descriptor from here on; the child sees the end of its input only once the
// caller closes it.
UniqueFd Process::take_stdin() { return state_ ? std::move(state_->in) : UniqueFd(); }
UniqueFd Process::take_stdout() { return state_ ? std::move(state_->out) : UniqueFd(); }
UniqueFd Process::take_stderr() { return state_ ? std::move(state_->err) : UniqueFd(); }
void Process::close_stdin() {
  if (state_) state_->in.reset();
}

// ---- the lasting spawner thread ----

namespace {

// One thread for the whole run; never destroyed (it is intentionally leaked, so no static destructor
// can pull the queue away from under it at exit).
class LastingSpawner {
 public:
  LastingSpawner() {
    std::thread([this] { loop(); }).detach();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  void loop() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        // The condition covers spurious wake-ups and jobs posted before the thread got here.
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs without the lock, so others can post meanwhile; jobs run one after another. An
      // exception leaving a job would end the application, which the packaged_task below prevents
      // by catching it.
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
};

LastingSpawner& lasting_spawner() {
  try {
    static LastingSpawner* spawner = new LastingSpawner();
    return *spawner;
  } catch (const std::system_error& e) {
    // No thread could be started for it: a failure to start the child. The next call tries again.
    const int err = e.code().value() ? e.code().value() : EAGAIN;
    throw ProcessError(err, os_error_text(err));
  }
}

}  // namespace

Process spawn_from_lasting_thread(const ProcessOptions& options) {
  LastingSpawner& spawner = lasting_spawner();
  // Linux sends the parent-death signal when the thread that forked ends, not the whole process,
  // hence the thread that never ends. `options` can be held by reference because get() below waits
  // for the result.
  std::packaged_task<Process()> task([&options] { return Process::spawn(options); });
  auto result = task.get_future();
  spawner.post([&task] { task(); });
  // Also rethrows here the ProcessError that spawn threw on the other thread.
  return result.get();
}

// ---- stream helpers ----

bool write_all(int fd, std::string_view data) {
  ignore_sigpipe_once();
  while (!data.empty()) {
    // A pipe may take only part of the data, so the rest is offered again. After a false result
    // some of it may already have been written.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string read_some(int fd, std::size_t max) {
  std::string buf(max, '\0');
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    // End of stream and a read error both give an empty string, so callers cannot tell them apart.
    // `max` must be above 0, or the result would look like the end.
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buf;
  }
}

std::string read_to_end(int fd) {
  std::string out;
  while (true) {
    std::string piece = read_some(fd, 65536);
    if (piece.empty()) return out;
    out += piece;
  }
}

std::optional<std::string> LineReader::next() {
  bool timed_out = false;
  // A negative timeout means no limit.
  return next_for(std::chrono::milliseconds(-1), timed_out);
}

std::optional<std::string> LineReader::next_for(std::chrono::milliseconds timeout, bool& timed_out) {
  timed_out = false;
  const bool limited = timeout.count() >= 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Text already buffered is served first, even with a timeout of 0. From "ab\ncd" this returns
    // "ab" and keeps "cd".
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    if (eof_) {
      if (pending_.empty()) return std::nullopt;
      // A last line without a newline still counts; the next call then returns nullopt with
      // timed_out false.
      std::string line = std::move(pending_);
      pending_.clear();
      return line;
    }
    if (limited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // Tells this nullopt from the one at the end of the stream. A line received in part stays
        // in pending_ for the next call.
        timed_out = true;
        return std::nullopt;
      }
      pollfd pfd{fd_, POLLIN, 0};
      int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) continue;  // the deadline check above ends it
    }
    // poll also reports a closed peer as ready; the read then returns nothing and marks the end.
    std::string piece = read_some(fd_, 4096);
    if (piece.empty()) eof_ = true;
    else pending_ += piece;
  }
}

}  // namespace kestrune
