// JSON-RPC 2.0 messages of the MCP stdio client: the lines it writes and how it reads the lines a server
// writes back. No I/O in here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace kestrune {

inline constexpr const char* kMcpProtocolVersion = "2024-11-05";
inline constexpr const char* kMcpClientName = "kestrune";
inline constexpr const char* kMcpClientVersion = "0.1.0";

// Request ids: one fixed number per method.
inline constexpr std::uint64_t kInitializeId = 1;
inline constexpr std::uint64_t kToolsListId = 2;
inline constexpr std::uint64_t kToolsCallId = 3;

// {"jsonrpc":"2.0","id":N,"method":M[,"params":P]} as one compact line ending in a line feed. The keys of
// `params` come out in byte order.
std::string jsonrpc_request_line(std::uint64_t id, const std::string& method, const std::optional<Json>& params);
// {"jsonrpc":"2.0","method":M} and a line feed.
std::string jsonrpc_notification_line(const std::string& method);

// The params of "initialize" and "tools/call".
Json initialize_params();
Json tools_call_params(const std::string& tool_name, const Json& arguments);

struct JsonRpcError {
  std::int64_t code = 0;
  std::string message;
};

// One reply as read: `jsonrpc` (text) required; `id` (unsigned), `result` and `error` optional with null
// counting as absent; unknown keys ignored.
struct JsonRpcResponse {
  std::optional<std::uint64_t> id;
  std::optional<Json> result;
  std::optional<JsonRpcError> error;

  static JsonRpcResponse from_json(const Json& value);  // throws JsonError
};

// What a line from the server means to a client that waits for the reply to request `expected_id`.
struct IncomingLine {
  enum class Kind {
    Reply,          // the awaited reply, in `reply`
    Skip,           // a notification, or a reply to some other request
    ServerRequest,  // a request from the server; `answer` is the line to write back
  };
  Kind kind = Kind::Skip;
  JsonRpcResponse reply;
  std::string answer;
};

// Reads one trimmed line. A reply counts as the awaited one when its id equals `expected_id`, or when it
// has no id but an error (the server could not read the request's id). Throws McpError with
// "Failed to parse MCP response: {reader's message} (raw: {line})" when the line is no JSON message.
IncomingLine classify_line(std::string_view line, std::uint64_t expected_id);

// The reply's result, or McpError "MCP error {code}: {message}" / "Empty result from MCP server".
Json reply_result(const JsonRpcResponse& reply);

}  // namespace kestrune
