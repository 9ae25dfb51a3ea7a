/*
 * Builds the lines the client writes to a server and sorts the lines that come back, working only
 * on strings and JSON values. A request goes out under an id, and each line read is handed with
 * that same id to classify_line, which parses it and answers reply, skip or server request. An
 * awaited reply then goes to reply_result, which yields its result or throws. Parse failures
 * inside classify_line leave it as McpError, with the raw line in the text.
 */
#include "mcp/jsonrpc.h"

#include "mcp/types.h"

namespace kestrune {

namespace {

// The code JSON-RPC 2.0 reserves for an unknown method. classify_line answers every server request
// with it, whatever the method.
constexpr std::int64_t kMethodNotFound = -32601;

std::string parse_failure(const std::string& message, std::string_view raw) {
  return "Failed to parse MCP response: " + message + " (raw: " + std::string(raw) + ")";
}


}  // namespace

std::string jsonrpc_request_line(std::uint64_t id, const std::string& method, const std::optional<Json>& params) {
  OJson message = OJson::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["method"] = method;
  // Without params the key is left out, not sent as null.
  if (params) message["params"] = to_ordered(*params);
  // Line feeds inside strings are escaped by the dump, so the one added here is the only raw one
  // and marks the end of the message.
  return dump_compact(message) + "\n";
}

std::string jsonrpc_notification_line(const std::string& method) {
  OJson message = OJson::object();
  message["jsonrpc"] = "2.0";
  message["method"] = method;
  return dump_compact(message) + "\n";
}

Json initialize_params() {
  Json params = Json::object();
  params["protocolVersion"] = kMcpProtocolVersion;
  params["capabilities"] = Json::object();
  params["clientInfo"] = Json{{"name", kMcpClientName}, {"version", kMcpClientVersion}};
  return params;
}

Json tools_call_params(const std::string& tool_name, const Json& arguments) {
  Json params = Json::object();
  params["name"] = tool_name;
  params["arguments"] = arguments;
  return params;
}

JsonRpcResponse JsonRpcResponse::from_json(const Json& value) {
  if (!value.is_object()) throw_type_error(value, "struct JsonRpcResponse");
  auto jsonrpc = value.find("jsonrpc");
  if (jsonrpc == value.end()) throw JsonError("missing field `jsonrpc`");
  // Read only for its type check: the text is not compared, so "1.0" passes too.
  read_text(*jsonrpc);

  JsonRpcResponse out;
  if (auto id = value.find("id"); id != value.end() && !id->is_null()) out.id = read_u64(*id);
  if (auto result = value.find("result"); result != value.end() && !result->is_null()) out.result = *result;
  if (auto error = value.find("error"); error != value.end() && !error->is_null()) {
    if (!error->is_object()) throw_type_error(*error, "struct JsonRpcError");
    auto code = error->find("code");
    if (code == error->end()) throw JsonError("missing field `code`");
    auto message = error->find("message");
    if (message == error->end()) throw JsonError("missing field `message`");
    out.error = JsonRpcError{read_i64(*code), read_text(*message)};
  }
  return out;
}

IncomingLine classify_line(std::string_view line, std::uint64_t expected_id) {
  Json value;
  try {
    value = parse_strict(line);
  } catch (const JsonError& e) {
    throw McpError(parse_failure(e.what(), line));
  }

  IncomingLine out;
  // Tested before the line is read as a reply, because a server numbers its own requests:
  // {"id":1,"method":"ping"} can arrive while our request 1 is open and must not be taken for its
  // reply.
  if (value.is_object() && value.contains("method")) {
    auto id = value.find("id");
    if (id == value.end() || id->is_null()) return out;  // a notification
    Json answer = Json::object();
    answer["jsonrpc"] = "2.0";
    // Copied as it came, number or text, so that the server can match the answer to its request.
    answer["id"] = *id;
    answer["error"] = Json{{"code", kMethodNotFound}, {"message", "Method not found"}};
    out.kind = IncomingLine::Kind::ServerRequest;
    out.answer = dump_compact(answer) + "\n";
    return out;
  }

  try {
    out.reply = JsonRpcResponse::from_json(value);
  } catch (const JsonError& e) {
    throw McpError(parse_failure(e.what(), line));
  }
  // Waiting for 3: id 3 is the reply, id 2 is skipped even when it carries an error, and without
  // an id an error is the reply but a result is skipped.
  bool awaited = out.reply.id ? *out.reply.id == expected_id : out.reply.error.has_value();
  if (awaited) out.kind = IncomingLine::Kind::Reply;
  return out;
}

Json reply_result(const JsonRpcResponse& reply) {
  // An error wins when the reply holds a result as well.
  if (reply.error) {
    throw McpError("MCP error " + std::to_string(reply.error->code) + ": " + reply.error->message);
  }
  if (!reply.result) throw McpError("Empty result from MCP server");
  return *reply.result;
}


}  // namespace kestrune
