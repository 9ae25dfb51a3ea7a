/*
 * Fixes the exact text of outgoing JSON-RPC messages and the meaning given to incoming ones. A
 * received line is first classified against the awaited id; a reply then goes on to have its
 * result or error extracted, while a request from the server brings a ready-made refusal to send
 * back. Tool lists take a separate path, from a result to typed tools and back to JSON for the
 * front end.
 */
#include <gtest/gtest.h>

#include "mcp/jsonrpc.h"
#include "mcp/types.h"

namespace kestrune {
namespace {

TEST(McpJsonRpc, MessageLines) {
  // The envelope keeps a fixed order of jsonrpc, id, method and params, while keys inside params
  // are sorted. The newline at the end is part of the message, as it separates one from the next.
  EXPECT_EQ(jsonrpc_request_line(kInitializeId, "initialize", initialize_params()),
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{},)"
            R"("clientInfo":{"name":"kestrune","version":"0.1.0"},"protocolVersion":"2024-11-05"}})"
            "\n");
  // Without parameters the params field is left out altogether, not sent as null.
  EXPECT_EQ(jsonrpc_request_line(kToolsListId, "tools/list", std::nullopt),
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n");
  // The line break inside the argument has to stay escaped, since a raw one would split the
  // message in two.
  EXPECT_EQ(jsonrpc_request_line(kToolsCallId, "tools/call", tools_call_params("t", Json::parse(R"({"b":1,"a":"x\ny"})"))),
            "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"arguments\":{\"a\":\"x\\ny\",\"b\":1},"
            "\"name\":\"t\"}}\n");
  EXPECT_EQ(jsonrpc_notification_line("notifications/initialized"),
            "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
}

TEST(McpJsonRpc, IncomingLines) {
  using Kind = IncomingLine::Kind;
  struct Case {
    const char* line;
    Kind kind;
    const char* outcome;  // the result's compact text, or the error text; for server requests the answer
  };
  // Id 1 is awaited, so id 7 or no id is skipped. An error with a null id still counts as the
  // reply, because a server that could not parse the request cannot name it. An error wins over a
  // result beside it, and a null result equals a missing one. A method together with an id makes a
  // server request, even if that id is 1.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})", Kind::Reply, R"({"ok":true})"},
      {R"({"jsonrpc":"2.0","id":1,"result":{},"extra":[1]})", Kind::Reply, "{}"},
      {R"({"jsonrpc":"2.0","id":1,"result":null})", Kind::Reply, "Empty result from MCP server"},
      {R"({"jsonrpc":"2.0","id":1})", Kind::Reply, "Empty result from MCP server"},
      {R"({"jsonrpc":"2.0","id":1,"result":{},"error":{"code":-32000,"message":"boom","data":{}}})", Kind::Reply,
       "MCP error -32000: boom"},
      {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})", Kind::Reply,
       "MCP error -32700: Parse error"},
      {R"({"jsonrpc":"2.0","id":7,"result":{}})", Kind::Skip, nullptr},
      {R"({"jsonrpc":"2.0","result":{}})", Kind::Skip, nullptr},
      {R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})", Kind::Skip, nullptr},
      {R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info","data":"hi"}})", Kind::Skip,
       nullptr},
      {R"({"jsonrpc":"2.0","id":"srv-1","method":"roots/list"})", Kind::ServerRequest,
       R"({"error":{"code":-32601,"message":"Method not found"},"id":"srv-1","jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", Kind::ServerRequest,
       R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":"1","result":{}})", Kind::Reply,
       R"(Failed to parse MCP response: invalid type: string "1", expected u64 (raw: {"jsonrpc":"2.0","id":"1","result":{}}))"},
      {R"({"id":1,"result":{}})", Kind::Reply, R"(Failed to parse MCP response: missing field `jsonrpc` (raw: {"id":1,"result":{}}))"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"message":"m"}})", Kind::Reply, "missing field `code`"},
      {R"({"jsonrpc":"2.0","id":1,"id":1,"result":{}})", Kind::Reply, "duplicate field `id`"},
      {"{oops", Kind::Reply, "Failed to parse MCP response: parse error at line 1, column 2"},
      {"[1]", Kind::Reply, "invalid type: sequence"},
      {"", Kind::Reply, "(raw: )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string outcome;
    // Malformed lines throw before a kind is assigned, and their rows expect Reply, so this
    // starting value is what they are compared with.
    Kind kind = Kind::Reply;
    try {
      IncomingLine in = classify_line(c.line, 1);
      kind = in.kind;
      // Extracting the result throws for an error reply or an empty result, so those rows also end
      // in the catch below and their message becomes the outcome.
      if (kind == Kind::Reply) outcome = dump_compact(reply_result(in.reply));
      // Drops the newline that ends the answer, so the table can hold the bare JSON.
      if (kind == Kind::ServerRequest) outcome = in.answer.substr(0, in.answer.size() - 1);
    } catch (const McpError& e) {
      outcome = e.what();
    }
    EXPECT_EQ(kind, c.kind);
    if (c.outcome) {
      // Looks for the expected text anywhere in the outcome, because several rows give only the
      // telling part of a longer message.
      EXPECT_NE(outcome.find(c.outcome), std::string::npos) << outcome;
    }
  }
}

TEST(McpJsonRpc, ToolLists) {
  struct Case {
    const char* result;
    const char* tools;  // the tools as sent to the front end
  };
  // One unusable entry empties the whole list: a null description, a missing name or a bare number
  // also discards the valid tool beside it. A missing description becomes an empty text, and a
  // missing or null schema becomes null. Unknown fields are dropped.
  const Case cases[] = {
      {R"({"tools":[{"name":"a","description":"A","inputSchema":{"type":"object","b":1,"a":2}},{"name":"b","x":1}]})",
       R"([{"name":"a","description":"A","input_schema":{"a":2,"b":1,"type":"object"}},)"
       R"({"name":"b","description":"","input_schema":null}])"},
      {R"({"tools":[{"name":"a","inputSchema":null}]})", R"([{"name":"a","description":"","input_schema":null}])"},
      {R"({"tools":[{"name":"a"},{"name":"b","description":null}]})", "[]"},
      {R"({"tools":[{"name":"a"},{"description":"no name"}]})", "[]"},
      {R"({"tools":[{"name":"a"},7]})", "[]"},
      {R"({"tools":{"name":"a"}})", "[]"},
      {R"({"other":1})", "[]"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(dump_compact(tools_to_json(read_mcp_tools(Json::parse(c.result)))), c.tools);
  }
}

}  // namespace
}  // namespace kestrune
