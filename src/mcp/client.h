// The MCP client over a server process's standard streams: one compact JSON-RPC message per line, the
// protocol handshake, and the two complete operations the chat uses.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/events.h"
#include "mcp/types.h"
#include "platform/json.h"

namespace kestrune {

// How long a server may take to answer one request, from the moment the request line is written.
inline constexpr std::chrono::milliseconds kMcpReplyAllowance = std::chrono::seconds(30);
// The longest reply line read; a longer one ends the exchange with an error instead of growing memory.
inline constexpr std::size_t kMcpMaxLineBytes = 16 * 1024 * 1024;
// The longest reply line of a tools/call: a tool's result is read whole before it can be cut, so it is
// refused past this size rather than kept.
inline constexpr std::size_t kMcpMaxToolResultLineBytes = 4 * 1024 * 1024;

// One exchange channel with a server: its input pipe (written) and output pipe (read line by line). The
// session does not own the descriptors. Every method throws McpError with the caller's text.
class McpSession {
 public:
  McpSession(int input_fd, int output_fd, std::chrono::milliseconds allowance = kMcpReplyAllowance,
             std::size_t max_line_bytes = kMcpMaxLineBytes);

  // Writes the request and reads lines until its reply: notifications and replies to other ids are
  // skipped, a request from the server is answered with "method not found", all within the allowance.
  // Answers the reply's result.
  Json send_jsonrpc(std::uint64_t id, const std::string& method, const std::optional<Json>& params);
  // Writes a notification; reads nothing.
  void send_notification(const std::string& method);

 private:
  using Clock = std::chrono::steady_clock;
  void write_line(const std::string& line);
  // The next line without its line feed, or nullopt at the end of the stream.
  std::optional<std::string> read_line(Clock::time_point deadline);

  int input_fd_;
  int output_fd_;
  std::chrono::milliseconds allowance_;
  std::size_t max_line_bytes_;
  std::string pending_;
  bool eof_ = false;
};

// initialize (id 1), notifications/initialized, tools/list (id 2), narrated as "system" lines of
// `server_id`. A failed tools/list is reported in a line and gives no tools and the failure's text.
// Throws McpError.
McpDiscovery perform_mcp_handshake(EventSink& events, const std::string& server_id, McpSession& session);

// A fresh process of `config`: initialize, notifications/initialized, tools/list; then the process is
// killed. A failed tools/list gives no tools. Throws McpError.
std::vector<McpTool> discover_tools_for_server(const McpServerConfig& config,
                                               std::chrono::milliseconds allowance = kMcpReplyAllowance);

// A fresh process of `config`: initialize, notifications/initialized, tools/call (id 3) with `tool_name`
// and `arguments` (any JSON value, sent unchanged); then the process is killed. Answers the call's result
// as the server sent it; a reply line longer than kMcpMaxToolResultLineBytes fails the call. Throws McpError.
Json call_tool_on_server(const McpServerConfig& config, const std::string& tool_name, const Json& arguments,
                         std::chrono::milliseconds allowance = kMcpReplyAllowance);

// Sends one "system" line of `server_id`.
void emit_system_log(EventSink& events, const std::string& server_id, const std::string& line);

}  // namespace kestrune
