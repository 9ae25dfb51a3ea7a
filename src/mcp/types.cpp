/*
 * Turns the MCP records to and from JSON and checks launch settings for text that a program cannot
 * be given unchanged. Configurations are read through one shared path, whether alone or in a list,
 * and a failure gains its place in the input as the exception passes up. Configuration reading
 * stops at the first fault, while reading a server's tool list turns a fault into an empty list.
 */
#include "mcp/types.h"

namespace kestrune {

namespace {

// A wrong type at `where`.
[[noreturn]] void type_error_at(const std::string& where, const Json& value, std::string_view expected) {
  // The message is built by throw_type_error and caught here only to put the place in front,
  // giving for example "servers[2]: " and then the type fault.
  try {
    throw_type_error(value, expected);
  } catch (const JsonError& e) {
    throw JsonError(where + ": " + e.what());
  }
}

// Reads `object[key]` with `reader`, naming the place in a failure.
template <typename Reader>
auto read_member(const Json& object, const char* key, const std::string& where, Reader&& reader)
    -> decltype(reader(std::declval<const Json&>())) {
  auto it = object.find(key);
  // Thrown outside the try block, so the place is added once; a reader's own failure gets it
  // below, as in "servers[1].args: ...".
  if (it == object.end()) throw JsonError(where + ": missing field `" + key + "`");
  try {
    return reader(*it);
  } catch (const JsonError& e) {
    throw JsonError(where + "." + key + ": " + e.what());
  }
}

McpServerConfig read_config_at(const Json& value, const std::string& where) {
  // Must come first, since the member lookups below expect an object. The fields are then read in
  // a fixed order, so an entry lacking both id and command is reported for id.
  if (!value.is_object()) type_error_at(where, value, "struct McpServerConfig");
  McpServerConfig c;
  c.id = read_member(value, "id", where, read_text);
  c.name = read_member(value, "name", where, read_text);
  c.command = read_member(value, "command", where, read_text);
  c.args = read_member(value, "args", where, read_text_list);
  // Only an absent key keeps the default; a key present with null still goes to the reader.
  if (value.contains("env")) c.env = read_member(value, "env", where, read_text_map);
  if (value.contains("enabled")) c.enabled = read_member(value, "enabled", where, read_bool);
  return c;
}

std::optional<std::string> nul_fault(const std::string& text, const std::string& what) {
  // A std::string can hold a NUL, but a C string ends at the first one, so the program would get a
  // shortened text.
  if (text.find('\0') != std::string::npos) return what + " contains a NUL byte";
  return std::nullopt;
}

}  // namespace

McpServerConfig McpServerConfig::from_json(const Json& value) { return read_config_at(value, "server"); }

OJson McpServerConfig::to_json() const {
  OJson out = OJson::object();
  out["id"] = id;
  out["name"] = name;
  out["command"] = command;
  out["args"] = args;
  OJson env_out = OJson::object();
  for (const auto& [k, v] : env) env_out[k] = v;
  out["env"] = std::move(env_out);
  out["enabled"] = enabled;
  return out;
}

std::vector<McpServerConfig> parse_mcp_config_file(std::string_view text) {
  Json root = parse_strict(text);
  if (!root.is_object()) throw_type_error(root, "struct McpConfigFile");
  auto it = root.find("servers");
  if (it == root.end()) throw JsonError("missing field `servers`");
  if (!it->is_array()) type_error_at("servers", *it, "a sequence");
  std::vector<McpServerConfig> out;
  out.reserve(it->size());
  for (std::size_t i = 0; i < it->size(); ++i) {
    // The index counts from 0. One bad entry throws out of the loop, so the caller gets the whole
    // list or none of it.
    out.push_back(read_config_at((*it)[i], "servers[" + std::to_string(i) + "]"));
  }
  return out;
}

std::string render_mcp_config_file(const std::vector<McpServerConfig>& servers) {
  // Starting from an explicit array makes an empty list render as [] and not as null.
  OJson list = OJson::array();
  for (const auto& s : servers) list.push_back(s.to_json());
  OJson file = OJson::object();
  file["servers"] = std::move(list);
  return dump_pretty(file);
}

std::optional<std::string> launch_settings_fault(const std::string& command, const std::vector<std::string>& args,
                                                 const std::map<std::string, std::string>& env) {
  if (auto f = nul_fault(command, "The command")) return f;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Arguments are numbered from 1 for the reader: a NUL in args[0] is reported as "Argument 1".
    if (auto f = nul_fault(args[i], "Argument " + std::to_string(i + 1))) return f;
  }
  for (const auto& [name, value] : env) {
    if (name.empty()) return std::string("An environment variable has an empty name");
    // The name is checked for a NUL before the messages below quote it. A faulty value is reported
    // by its variable's name only, so the value itself is not shown.
    if (auto f = nul_fault(name, "An environment variable name")) return f;
    if (name.find('=') != std::string::npos) return "The environment variable name " + name + " contains \"=\"";
    if (auto f = nul_fault(value, "The environment variable " + name)) return f;
  }
  return std::nullopt;
}

McpTool McpTool::from_json(const Json& value) {
  if (!value.is_object()) throw_type_error(value, "struct McpTool");
  McpTool tool;
  auto name = value.find("name");
  if (name == value.end()) throw JsonError("missing field `name`");
  tool.name = read_text(*name);
  if (auto d = value.find("description"); d != value.end()) tool.description = read_text(*d);
  // Only the schema treats null as absent; a null description is handed to read_text. The key is
  // inputSchema here but input_schema in to_json.
  if (auto s = value.find("inputSchema"); s != value.end() && !s->is_null()) tool.input_schema = *s;
  return tool;
}

OJson McpTool::to_json() const {
  OJson out = OJson::object();
  out["name"] = name;
  out["description"] = description;
  out["input_schema"] = input_schema ? to_ordered(*input_schema) : OJson(nullptr);
  return out;
}

std::vector<McpTool> read_mcp_tools(const Json& result) {
  if (!result.is_object()) return {};
  auto it = result.find("tools");
  if (it == result.end() || !it->is_array()) return {};
  std::vector<McpTool> tools;
  try {
    for (const auto& item : *it) tools.push_back(McpTool::from_json(item));
  } catch (const JsonError&) {
    // Tools read before the bad element are dropped too, so a partial list is never returned.
    return {};
  }
  return tools;
}

OJson tools_to_json(const std::vector<McpTool>& tools) {
  OJson out = OJson::array();
  for (const auto& t : tools) out.push_back(t.to_json());
  return out;
}

OJson McpServerStatus::to_json() const {
  OJson out = config.to_json();
  out["running"] = running;
  out["tools"] = tools_to_json(tools);
  out["error"] = error ? OJson(*error) : OJson(nullptr);
  return out;
}

OJson McpInstallResult::to_json() const {
  OJson out = OJson::object();
  out["id"] = id;
  out["tools"] = tools_to_json(tools);
  return out;
}

OJson McpServerLog::to_json() const {
  OJson out = OJson::object();
  out["server_id"] = server_id;
  out["stream"] = stream;
  out["line"] = line;
  return out;
}

}  // namespace kestrune
