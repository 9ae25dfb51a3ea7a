#include "mcp/process.h"

#include <cerrno>
#include <algorithm>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "lib/core/log_feed.h"
#include "mcp/jsonrpc.h"
#include "mcp/state.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace kestrune {

namespace {

// Cuts error output into lines at line feeds, each cut to its first kMaxLogLineBytes.
class RawLineSplitter {
 public:
  template <typename OnLine>
  void feed(std::string_view chunk, OnLine&& on_line) {
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      auto piece = chunk.substr(0, nl);
      if (!cut_) {
        std::size_t room = kMaxLogLineBytes - line_.size();
        if (piece.size() > room) {
          // The byte past the limit tells whether the cut falls inside a character; the cut never does.
          line_.append(piece.substr(0, room + 1));
          line_.resize(utf8_prefix(line_, kMaxLogLineBytes).size());
          cut_ = true;
        } else {
          line_.append(piece);
        }
      }
      if (nl == std::string_view::npos) break;
      on_line(line_);
      line_.clear();
      cut_ = false;
      chunk.remove_prefix(nl + 1);
    }
  }
  template <typename OnLine>
  void finish(OnLine&& on_line) {
    if (!line_.empty()) on_line(line_);
    line_.clear();
  }

 private:
  std::string line_;
  bool cut_ = false;
};

}  // namespace

void McpErrorTail::push(std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(utf8_prefix(line, kBytes));
  bytes_ += lines_.back().size();
  while (lines_.size() > kLines || (lines_.size() > 1 && bytes_ > kBytes)) {
    bytes_ -= lines_.front().size();
    lines_.pop_front();
  }
}

void McpErrorTail::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ended_.notify_all();
}

std::string McpErrorTail::text(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  ended_.wait_for(lock, wait, [this] { return closed_; });
  std::string out;
  for (const auto& line : lines_) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::shared_ptr<McpProcess> McpProcess::spawn(const McpServerConfig& config, ErrorOutput error_output) {
  if (auto fault = launch_settings_fault(config.command, config.args, config.env)) {
    throw McpStartError(config.command, *fault);
  }
  ProcessOptions options;
  options.argv.push_back(config.command);
  options.argv.insert(options.argv.end(), config.args.begin(), config.args.end());
  for (const auto& [name, value] : config.env) options.env[name] = value;
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  options.new_process_group = true;
  // The server dies with the application, also when the application is killed. A kept server outlives
  // the worker that starts it, so it is forked on the lasting thread, which ends only with the application.
  options.parent_death_signal = SIGKILL;
  try {
    Process process = error_output == ErrorOutput::Relay ? spawn_from_lasting_thread(options) : Process::spawn(options);
    return std::shared_ptr<McpProcess>(new McpProcess(std::move(process)));
  } catch (const ProcessError& e) {
    throw McpStartError(config.command, e.what());
  }
}

McpProcess::~McpProcess() = default;

void McpProcess::kill() {
  process_.kill_group(SIGKILL);
  process_.kill(SIGKILL);  // also when it left its group
}

void McpProcess::wait() { process_.wait(); }

void McpProcess::kill_and_reap() {
  kill();
  wait();
}

std::optional<ExitStatus> McpProcess::ended_by_itself() {
  // A server that still holds its output open has not ended, or ends only now that we give up on it.
  const int out = stdout_fd();
  if (out < 0) return std::nullopt;
  struct pollfd p {out, 0, 0};
  while (::poll(&p, 1, 0) < 0 && errno == EINTR) {
  }
  if ((p.revents & (POLLHUP | POLLERR)) == 0) return std::nullopt;
  // The output closes as the process exits, a moment before it can be waited for. It is waited for
  // without reaping, so that its group id stays its own while what it left behind is killed.
  constexpr auto kExitWait = std::chrono::milliseconds(1000);
  const auto deadline = std::chrono::steady_clock::now() + kExitWait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    siginfo_t info{};
    int rc = ::waitid(P_PID, static_cast<id_t>(pid()), &info, WEXITED | WNOWAIT | WNOHANG);
    if (rc == 0 && info.si_pid != 0) break;
    if (rc < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  kill();
  return process_.wait();
}

McpError McpProcess::explained(const McpError& failure) {
  auto exit = ended_by_itself();
  kill_and_reap();
  // The killed group closes the error output, unless something that left the group still holds it.
  constexpr std::chrono::milliseconds kWait{1000};
  auto tail = error_tail(kWait);
  std::string text = exit ? "The MCP server exited (" + exit->describe() + ")" : std::string(failure.what());
  if (tail.empty()) {
    if (!exit) return failure;
    return McpError(text + " without writing any error output.");
  }
  if (exit) text += '.';
  return McpError(text + "\nThe server's last error output:\n" + tail);
}

namespace {

// Reads `fd` until its writers close it (or it fails), handing each chunk to `on_chunk`.
template <typename OnChunk>
void read_until_closed(int fd, OnChunk&& on_chunk) {
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    on_chunk(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

// The lines of a server's error output, each kept in `tail` and handed to `relay`. After a line that is not
// UTF-8 nothing more is kept or shown, but the pipe is still drained.
template <typename Relay>
class ErrorLines {
 public:
  ErrorLines(std::shared_ptr<McpErrorTail> tail, Relay relay) : tail_(std::move(tail)), relay_(std::move(relay)) {}
  void feed(std::string_view chunk) {
    splitter_.feed(chunk, [this](const std::string& raw) { take(raw); });
  }
  void finish() {
    splitter_.finish([this](const std::string& raw) { take(raw); });
    tail_->close();
  }

 private:
  void take(const std::string& raw) {
    if (!valid_) return;
    if (!utf8_valid(raw)) {
      valid_ = false;
      return;
    }
    auto line = trim_ascii_space(raw);
    if (line.empty()) return;
    tail_->push(line);
    relay_(line);
  }

  std::shared_ptr<McpErrorTail> tail_;
  Relay relay_;
  RawLineSplitter splitter_;
  bool valid_ = true;
};

}  // namespace

void McpProcess::spawn_stderr_logger(std::shared_ptr<McpEventLink> events, std::string server_id) {
  UniqueFd fd = process_.take_stderr();
  if (!fd) {
    tail_->close();
    return;
  }
  std::thread([fd = std::move(fd), events = std::move(events), server_id = std::move(server_id), tail = tail_] {
    // The lines reach the page in batches of a bounded rate; a server that writes faster than the page
    // takes them in loses the oldest, and the page is told how many.
    LogFeed feed([&events, &server_id](const std::vector<std::string>& lines, std::size_t dropped) {
      return events->emit_stderr(server_id, lines, dropped);
    });
    ErrorLines lines(tail, [&feed](std::string_view line) { feed.push(std::string(line)); });
    pump_output(fd.get(), feed, [&](std::string_view chunk) { lines.feed(chunk); });
    lines.finish();
    feed.drain();
  }).detach();
}

void McpProcess::keep_error_tail() {
  UniqueFd fd = process_.take_stderr();
  if (!fd) {
    tail_->close();
    return;
  }
  std::thread([fd = std::move(fd), tail = tail_] {
    ErrorLines lines(tail, [](std::string_view) {});
    read_until_closed(fd.get(), [&lines](std::string_view chunk) { lines.feed(chunk); });
    lines.finish();
  }).detach();
}

void McpProcess::drain_stdout() {
  UniqueFd fd = process_.take_stdout();
  if (!fd) return;
  std::thread([fd = std::move(fd)] { read_until_closed(fd.get(), [](std::string_view) {}); }).detach();
}

void McpProcess::watch_exit(std::function<void()> on_exit) {
  std::thread([self = shared_from_this(), on_exit = std::move(on_exit)] {
    // Wait for the end without reaping, so that the group id cannot be reused while what the server
    // started and left behind is killed; then reap.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(self->pid()), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    self->kill();
    self->process_.wait();
    on_exit();
  }).detach();
}

}  // namespace kestrune
