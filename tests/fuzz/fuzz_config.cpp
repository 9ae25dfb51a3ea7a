// The two configuration files: server-config.json and mcp_servers.json. What is read is written back and
// read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/types.h"
#include "server/config.h"

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto config = ServerConfig::from_json(parse_strict(text));
    if (ServerConfig::from_json(parse_strict(dump_pretty(config.to_json()))) != config) std::abort();
  } catch (const JsonError&) {
  }
  try {
    auto servers = parse_mcp_config_file(text);
    if (parse_mcp_config_file(render_mcp_config_file(servers)) != servers) std::abort();
  } catch (const JsonError&) {
  }
  return 0;
}
