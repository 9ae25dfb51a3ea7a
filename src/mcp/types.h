// The records of the MCP subsystem: a configured server, the list file, a server's tool and a log line.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/json.h"

namespace kestrune {

// A failed MCP operation; what() is the text the caller shows.
class McpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One configured server, as stored in mcp_servers.json.
struct McpServerConfig {
  std::string id;
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool enabled = false;

  // Strict reading: id, name, command and args required; env absent -> {}, enabled absent -> false;
  // null is a wrong type everywhere; unknown keys are ignored. Throws JsonError.
  static McpServerConfig from_json(const Json& value);
  OJson to_json() const;

  bool operator==(const McpServerConfig&) const = default;
};

// The list in mcp_servers.json. Throws JsonError naming the problem (and, for a bad entry, which one).
std::vector<McpServerConfig> parse_mcp_config_file(std::string_view text);
// The file's text: two-space pretty JSON, no line break after the closing brace.
std::string render_mcp_config_file(const std::vector<McpServerConfig>& servers);

// The refusal text when a launch setting cannot be passed to a program unchanged (a NUL byte in the
// command, an argument or an env entry, or an env name that is empty or holds "="); nullopt when fine.
std::optional<std::string> launch_settings_fault(const std::string& command, const std::vector<std::string>& args,
                                                 const std::map<std::string, std::string>& env);

// One tool of a server.
struct McpTool {
  std::string name;
  std::string description;
  std::optional<Json> input_schema;

  // Reads one element of a tools/list result (name required; description absent -> ""; inputSchema
  // null or absent -> none). Throws JsonError.
  static McpTool from_json(const Json& value);
  // {name, description, input_schema (null when absent)}
  OJson to_json() const;
};

// The tools of a tools/list result; empty when `tools` is absent, not a list, or any element is unreadable.
std::vector<McpTool> read_mcp_tools(const Json& result);
OJson tools_to_json(const std::vector<McpTool>& tools);

// What a started server's tools/list gave: its tools, or why there are none.
struct McpDiscovery {
  std::vector<McpTool> tools;
  // "Tools discovery failed: " and the failure, at most kMcpDiscoveryErrorBytes of valid UTF-8.
  std::optional<std::string> error;
};

// The longest discovery failure kept for the listing (it may quote a whole reply line).
inline constexpr std::size_t kMcpDiscoveryErrorBytes = 1024;

// One element of the server listing: the configuration's six keys, then running, tools, error.
struct McpServerStatus {
  McpServerConfig config;
  bool running = false;
  std::vector<McpTool> tools;
  std::optional<std::string> error;

  OJson to_json() const;
};

// The result of installing and starting a server.
struct McpInstallResult {
  std::string id;
  std::vector<McpTool> tools;

  OJson to_json() const;
};

// One line of the "mcp-server-log" event, whose payload is a list of them (a batch, in order).
struct McpServerLog {
  std::string server_id;
  std::string stream;  // "stderr" or "system"
  std::string line;

  OJson to_json() const;
};

inline constexpr const char* kMcpServerLogEvent = "mcp-server-log";

}  // namespace kestrune
