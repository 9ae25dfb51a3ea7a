// One line from an MCP server as the client reads it, waiting for each of its request ids.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mcp/jsonrpc.h"
#include "mcp/types.h"

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  for (auto id : {kInitializeId, kToolsListId, kToolsCallId}) {
    try {
      IncomingLine incoming = classify_line(line, id);
      if (incoming.kind != IncomingLine::Kind::Reply) continue;
      Json result = reply_result(incoming.reply);
      auto tools = read_mcp_tools(result);
      dump_compact(tools_to_json(tools));
    } catch (const McpError&) {
    }
  }
  return 0;
}
