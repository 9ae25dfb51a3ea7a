/*
 * Exchanges JSON-RPC lines with a server process over its pipes, one request at a time.
 * send_jsonrpc writes a request, then read_line gathers bytes in `pending_` until a whole line is
 * there, and each line is classified until the reply turns up. Every exchange starts with
 * initialize and the initialized notification, and only then lists or calls tools.
 * perform_mcp_handshake works on a session its caller owns, while the two single-use operations
 * spawn a process and end it through SingleUse.
 */
#include "mcp/client.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>

#include "lib/core/worker_pool.h"
#include "mcp/jsonrpc.h"
#include "mcp/process.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace kestrune {

namespace {

const char* const kTimeoutText = "Timeout waiting for MCP server response";

// Rounds up, so 0.4 ms left waits 1 ms instead of timing out early. A passed deadline gives 0,
// never a negative number, which poll would take as "wait forever"; the upper cap keeps the value
// within an int.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

// Waits until `fd` is ready for `events` or the deadline passes; throws the time-out text then.
void wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    struct pollfd p {fd, events, 0};
    // The time left is worked out again each round, so interrupting signals cannot stretch the
    // wait.
    int n = ::poll(&p, 1, remaining_ms(deadline));
    // A hang-up or error on the descriptor also counts as ready; the read or write that follows
    // reports it.
    if (n > 0) return;
    if (n == 0) throw McpError(kTimeoutText);
    if (errno != EINTR) throw McpError(os_error_text(errno));
  }
}

// Kills and reaps a single-use process on every way out of the operation. Its error output is read, and
// only its newest lines kept, to explain a failed exchange.
class SingleUse {
 public:
  explicit SingleUse(const McpServerConfig& config) : child_(McpProcess::spawn(config, McpProcess::ErrorOutput::Keep)) {
    // A constructor that throws gets no destructor call, so the process has to be ended here
    // before the exception leaves.
    try {
      child_->keep_error_tail();
    } catch (const std::system_error&) {
      // Unread, the output would block the server once the pipe is full.
      child_->kill_and_reap();
      throw PoolExhausted();
    }
  }
  // Also runs after `explained` has ended the server, so kill_and_reap must bear a second call.
  ~SingleUse() { child_->kill_and_reap(); }
  SingleUse(const SingleUse&) = delete;
  SingleUse& operator=(const SingleUse&) = delete;
  McpProcess& child() { return *child_; }
  // Ends the server and answers `failure` as McpProcess::explained tells it.
  McpError explained(const McpError& failure) { return child_->explained(failure); }

 private:
  std::shared_ptr<McpProcess> child_;
};

// `text` cut to at most `limit` bytes at a character boundary, as valid UTF-8, with "…" where it was cut.
std::string bounded_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return utf8_lossy(text);
  // `text[cut]` is the first byte dropped; while it is a continuation byte, the cut moves back.
  // "aé" (3 bytes) with limit 2 starts at the second byte of "é", steps back to 1 and gives "a…".
  // The ellipsis comes on top of the limit.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return utf8_lossy(text.substr(0, cut)) + "\u2026";
}

// The notification goes out only after the reply to initialize has arrived, since send_jsonrpc
// returns or throws first. The reply's content is not used.
void initialize(McpSession& session) {
  session.send_jsonrpc(kInitializeId, "initialize", initialize_params());
  session.send_notification("notifications/initialized");
}

}  // namespace

McpSession::McpSession(int input_fd, int output_fd, std::chrono::milliseconds allowance, std::size_t max_line_bytes)
    : input_fd_(input_fd), output_fd_(output_fd), allowance_(allowance), max_line_bytes_(max_line_bytes) {
  if (input_fd_ < 0) throw McpError("Failed to get stdin");
  if (output_fd_ < 0) throw McpError("Failed to get stdout");
  // Our end only: a server that stops reading must not hold a writer forever.
  int flags = ::fcntl(input_fd_, F_GETFL);
  if (flags >= 0) ::fcntl(input_fd_, F_SETFL, flags | O_NONBLOCK);
}

void McpSession::write_line(const std::string& line) {
  // One deadline covers the whole line, however many partial writes it takes.
  auto deadline = Clock::now() + allowance_;
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(input_fd_, line.data() + done, line.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_ready(input_fd_, POLLOUT, deadline);
      continue;
    }
    throw McpError(os_error_text(errno));
  }
}

std::optional<std::string> McpSession::read_line(Clock::time_point deadline) {
  // Remembers how far the search got, so a long line is not searched from its start after each
  // read. It begins at 0 because `pending_` may already hold whole lines from an earlier read.
  std::size_t scanned = 0;
  for (;;) {
    if (auto nl = pending_.find('\n', scanned); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    scanned = pending_.size();
    // Checked only while no line feed is found, so a line completed by the latest read can exceed
    // the limit by up to that read's size.
    if (pending_.size() > max_line_bytes_) {
      throw McpError("MCP server response line is longer than " + std::to_string(max_line_bytes_) + " bytes");
    }
    // A last line without a line feed is still handed out; the next call finds `pending_` empty
    // and answers nullopt.
    if (eof_) {
      if (pending_.empty()) return std::nullopt;
      return std::exchange(pending_, std::string());
    }
    // The output descriptor is not made non-blocking here, so a read without this wait could
    // outlast the deadline.
    wait_ready(output_fd_, POLLIN, deadline);
    char buffer[65536];
    ssize_t n = ::read(output_fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw McpError(os_error_text(errno));
    }
    if (n == 0) eof_ = true;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

Json McpSession::send_jsonrpc(std::uint64_t id, const std::string& method, const std::optional<Json>& params) {
  write_line(jsonrpc_request_line(id, method, params));
  // Starts after the request is written, so writing and waiting each get the full allowance.
  // Skipped lines do not renew it.
  auto deadline = Clock::now() + allowance_;
  for (;;) {
    auto line = read_line(deadline);
    if (!line) classify_line("", id);  // the end of the stream: the reader's message for an empty input
    auto text = trim_ascii_space(line ? std::string_view(*line) : std::string_view());
    if (text.empty()) continue;
    IncomingLine incoming = classify_line(text, id);
    switch (incoming.kind) {
      case IncomingLine::Kind::Reply:
        return reply_result(incoming.reply);
      case IncomingLine::Kind::ServerRequest:
        // The server may hold back its reply until its own request is answered. This write has its
        // own deadline.
        write_line(incoming.answer);
        break;
      case IncomingLine::Kind::Skip:
        break;
    }
  }
}

void McpSession::send_notification(const std::string& method) { write_line(jsonrpc_notification_line(method)); }

void emit_system_log(EventSink& events, const std::string& server_id, const std::string& line) {
  try {
    OJson batch = OJson::array();
    batch.push_back(McpServerLog{server_id, "system", line}.to_json());
    events.emit(kMcpServerLogEvent, batch);
  } catch (...) {
    // A lost progress line changes nothing.
  }
}

McpDiscovery perform_mcp_handshake(EventSink& events, const std::string& server_id, McpSession& session) {
  emit_system_log(events, server_id, "Initializing MCP protocol...");
  session.send_jsonrpc(kInitializeId, "initialize", initialize_params());
  emit_system_log(events, server_id, "Protocol initialized. Sending ready notification...");
  session.send_notification("notifications/initialized");
  emit_system_log(events, server_id, "Discovering tools...");
  McpDiscovery found;
  // From here a failure no longer throws: the server counts as connected, with no tools and the
  // error text kept. The log line carries the full text, `found.error` the bounded one.
  try {
    found.tools = read_mcp_tools(session.send_jsonrpc(kToolsListId, "tools/list", std::nullopt));
  } catch (const McpError& e) {
    const std::string failure = std::string("Tools discovery failed: ") + e.what();
    emit_system_log(events, server_id, failure);
    found.error = bounded_text(failure, kMcpDiscoveryErrorBytes);
  }
  emit_system_log(events, server_id, "Found " + std::to_string(found.tools.size()) + " tools");
  for (const auto& tool : found.tools) emit_system_log(events, server_id, "  - " + tool.name + " : " + tool.description);
  return found;
}

std::vector<McpTool> discover_tools_for_server(const McpServerConfig& config, std::chrono::milliseconds allowance) {
  SingleUse process(config);
  // Declared outside the first try because the second uses it too. The two differ on purpose: a
  // failed initialize is explained and thrown, a failed tools/list gives an empty list.
  std::optional<McpSession> session;
  try {
    session.emplace(process.child().stdin_fd(), process.child().stdout_fd(), allowance);
    initialize(*session);
  } catch (const McpError& e) {
    throw process.explained(e);
  }
  try {
    return read_mcp_tools(session->send_jsonrpc(kToolsListId, "tools/list", std::nullopt));
  } catch (const McpError&) {
    return {};
  }
}

Json call_tool_on_server(const McpServerConfig& config, const std::string& tool_name, const Json& arguments,
                         std::chrono::milliseconds allowance) {
  // Stands outside the try so that the handler can still ask it to explain the failure; its
  // destructor ends the server afterwards.
  SingleUse process(config);
  try {
    // The smaller line limit applies to the whole session, the reply to initialize included.
    McpSession session(process.child().stdin_fd(), process.child().stdout_fd(), allowance, kMcpMaxToolResultLineBytes);
    initialize(session);
    return session.send_jsonrpc(kToolsCallId, "tools/call", tools_call_params(tool_name, arguments));
  } catch (const McpError& e) {
    throw process.explained(e);
  }
}

}  // namespace kestrune
