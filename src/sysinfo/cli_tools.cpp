#include "sysinfo/cli_tools.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/run.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "sysinfo/sysinfo.h"

namespace kestrune {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHfShortHostPrefix = "hf.co/";

// ---------------------------------------------------------------------------------------------------------
// The request records: an object with snake_case keys, or an array of the values in field order.

struct SetupRequest {
  std::string endpoint;
  std::string model;
  std::string scope;
  std::optional<std::string> project_path;
};

constexpr const char* kRequestFields[] = {"endpoint", "model", "scope", "project_path"};

// Reads the first `fields` fields of a request; all but project_path are required.
SetupRequest read_request(const Json& value, const std::string& type, std::size_t fields) {
  SetupRequest request;
  auto field = [&](std::size_t i, const Json& v) {
    switch (i) {
      case 0: request.endpoint = read_text(v); break;
      case 1: request.model = read_text(v); break;
      case 2: request.scope = read_text(v); break;
      case 3: request.project_path = v.is_null() ? std::nullopt : std::optional<std::string>(read_text(v)); break;
    }
  };
  const std::size_t required = std::min<std::size_t>(fields, 3);
  if (value.is_object()) {
    for (std::size_t i = 0; i < fields; ++i) {
      auto it = value.find(kRequestFields[i]);
      if (it != value.end()) field(i, *it);
      else if (i < required) throw JsonError(std::string("missing field `") + kRequestFields[i] + "`");
    }
    return request;
  }
  if (value.is_array()) {
    if (value.size() < required || value.size() > fields) {
      throw JsonError("invalid length " + std::to_string(value.size()) + ", expected " + type + " with " +
                      std::to_string(fields) + " elements");
    }
    for (std::size_t i = 0; i < value.size(); ++i) field(i, value[i]);
    return request;
  }
  throw_type_error(value, type);
}

SetupRequest request_arg(const Args& args, const std::string& type, std::size_t fields) {
  return args.record("request", [&](const Json& v) { return read_request(v, type, fields); });
}

// The endpoint without its trailing slashes.
std::string base_address(std::string_view endpoint) {
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
  return std::string(endpoint);
}

// ---------------------------------------------------------------------------------------------------------
// Files

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

bool has_status(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The whole file, or the system error's text in `error`.
std::optional<std::string> read_all(const fs::path& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = os_error_text(errno);
    return std::nullopt;
  }
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = os_error_text(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> read_text_file(const fs::path& path, std::string& error) {
  auto text = read_all(path, error);
  if (text && utf8_lossy(*text) != *text) {
    error = "stream did not contain valid UTF-8";
    return std::nullopt;
  }
  return text;
}

// The file a write to `path` lands in: the final target when `path` is a symbolic link.
std::optional<fs::path> write_target(const fs::path& path, std::string& error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::error_code ec;
  fs::path target = fs::weakly_canonical(path, ec);
  if (ec) {
    error = os_error_text(ec.value());
    return std::nullopt;
  }
  return target;
}

// The permission bits a rewritten file keeps; a new file gets rw-r--r--.
mode_t kept_mode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
}

// Replaces the file atomically, keeping its permission bits; a symbolic link stays one, its target is
// rewritten. Answers "Failed to write config: ..." on failure.
void write_config(const fs::path& path, const std::string& bytes) {
  std::string error;
  auto target = write_target(path, error);
  if (target) {
    if (auto err = atomic_write(*target, bytes, kept_mode(*target))) error = *err;
    else return;
  }
  throw CommandError("Failed to write config: " + error);
}

// Copies `old_bytes` (the file's current content) to the same name with ".bak" added, replacing an
// earlier copy. Answers the copy's path.
fs::path keep_backup(const fs::path& path, const std::string& old_bytes) {
  fs::path backup = path;
  backup += ".bak";
  std::string error;
  auto source = write_target(path, error);
  if (source) {
    if (auto err = atomic_write(backup, old_bytes, kept_mode(*source))) error = *err;
    else return backup;
  }
  throw CommandError("Failed to write config: could not keep the previous file as " + path_text(backup) + ": " +
                     error);
}

fs::path home_or_fail() {
  auto home = home_dir();
  if (!home) throw CommandError("Could not find home directory");
  return *home;
}

void create_folder(const fs::path& dir) {
  if (auto err = create_dirs(dir)) throw CommandError("Failed to create directory: " + *err);
}

// What a setup answers: the file written and, when an earlier file had to be replaced, where it was kept.
OJson setup_result(const fs::path& path, const std::optional<fs::path>& backup) {
  OJson out = OJson::object();
  out["path"] = path_text(path);
  out["backup_path"] = backup ? OJson(path_text(*backup)) : OJson(nullptr);
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// The commands

OJson detect_cli_tools() {
  OJson out = OJson::array();
  for (const char* name : kCliToolNames) {
    std::optional<std::string> path;
    try {
      RunResult run = run_capture({"which", name}, kShortToolTimeout);
      if (!run.timed_out && run.status.success()) {
        std::string text(trim_ascii_space(utf8_lossy(run.output)));
        if (!text.empty()) path = std::move(text);
      }
    } catch (const ProcessError&) {
      // No `which` here: the tool counts as missing.
    }
    OJson entry = OJson::object();
    entry["name"] = name;
    entry["installed"] = path.has_value();
    entry["path"] = path ? OJson(*path) : OJson(nullptr);
    out.push_back(std::move(entry));
  }
  return out;
}

OJson setup_aider(const SetupRequest& request) {
  const fs::path path = home_or_fail() / ".aider.conf.yml";
  const std::string base = base_address(request.endpoint) + "/v1";
  const std::string model = "openai/" + request.model;
  std::string text;
  if (!has_status(path)) {
    text = merge_aider_config("", base, model);
  } else {
    std::string error;
    auto existing = read_text_file(path, error);
    if (!existing) throw CommandError("Failed to read existing config: " + error);
    text = merge_aider_config(*existing, base, model);
  }
  write_config(path, text);
  return setup_result(path, std::nullopt);
}

OJson setup_continue(const SetupRequest& request) {
  const fs::path dir = home_or_fail() / ".continue";
  create_folder(dir);
  const fs::path path = dir / "config.yaml";
  const std::string model = yaml_scalar(request.model);
  const std::string text = "name: Kestrune\n"
                           "version: 0.0.1\n"
                           "schema: v1\n"
                           "\n"
                           "models:\n"
                           "  - name: " + model + "\n"
                           "    provider: openai-compatible\n"
                           "    model: " + model + "\n"
                           "    apiBase: " + yaml_scalar(base_address(request.endpoint)) + "\n";
  std::optional<fs::path> backup;
  if (has_status(path)) {
    std::string error;
    auto old = read_all(path, error);
    if (!old) throw CommandError("Failed to read existing config: " + error);
    if (*old != text) backup = keep_backup(path, *old);
  }
  write_config(path, text);
  return setup_result(path, backup);
}

Json opencode_config(const SetupRequest& request) {
  Json model_entry = Json::object();
  model_entry["name"] = opencode_model_id(request.model);
  model_entry["tool_call"] = true;
  Json models = Json::object();
  models[request.model] = std::move(model_entry);
  Json provider = Json::object();
  provider["kestrune"] = Json{{"models", std::move(models)},
                              {"name", "Kestrune"},
                              {"npm", "@ai-sdk/openai-compatible"},
                              {"options", Json{{"baseURL", base_address(request.endpoint) + "/v1"}}}};
  Json config = Json::object();
  config["$schema"] = std::string(kOpencodeSchemaUrl);
  config["model"] = "kestrune/" + request.model;
  config["provider"] = std::move(provider);
  return config;
}

std::string pretty(const Json& value) {
  try {
    return dump_pretty(to_ordered(value));
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
}

OJson setup_opencode(const SetupRequest& request) {
  const Json config = opencode_config(request);
  fs::path dir;
  if (request.scope == "project") {
    // An empty path would name the application's own working folder.
    if (!request.project_path || request.project_path->empty()) {
      throw CommandError("Project path required for project scope");
    }
    dir = fs::path(*request.project_path);
  } else {
    dir = home_or_fail() / ".config" / "opencode";
  }
  const fs::path path = dir / "opencode.json";
  create_folder(dir);

  if (!has_status(path)) {
    write_config(path, pretty(config));
    return setup_result(path, std::nullopt);
  }
  std::string error;
  auto existing = read_text_file(path, error);
  if (!existing) throw CommandError("Failed to read existing config: " + error);
  Json current;
  try {
    current = Json::parse(*existing);
  } catch (const Json::exception&) {
    // Not JSON: the new configuration replaces it, and the old text is kept beside it.
    auto backup = keep_backup(path, *existing);
    write_config(path, pretty(config));
    return setup_result(path, backup);
  }
  if (!current.is_object()) throw CommandError("Existing config is not a JSON object: " + path_text(path));
  if (!current.contains("provider")) current["provider"] = Json::object();
  Json& providers = current["provider"];
  if (providers.is_object()) {
    for (const auto& [name, entry] : config["provider"].items()) providers[name] = entry;
  }
  current["model"] = config["model"];
  write_config(path, pretty(current));
  return setup_result(path, std::nullopt);
}

}  // namespace

std::string opencode_model_id(std::string_view model) {
  if (auto colon = model.rfind(':'); colon != std::string_view::npos && colon + 1 < model.size()) {
    return std::string(model.substr(colon + 1));
  }
  if (model.substr(0, kHfShortHostPrefix.size()) == kHfShortHostPrefix) {
    return std::string(model.substr(model.rfind('/') + 1));
  }
  return std::string(model);
}

std::string yaml_scalar(std::string_view value) {
  static const std::regex number(
      R"([-+]?(\.[0-9]+|[0-9][0-9_]*(\.[0-9_]*)?)([eE][-+]?[0-9]+)?|0x[0-9a-fA-F_]+|0o?[0-7_]+|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
  static const std::regex keyword("null|Null|NULL|~|true|True|TRUE|false|False|FALSE|yes|Yes|YES|no|No|NO|on|On|ON|off|"
                                  "Off|OFF|y|Y|n|N");
  bool quote = value.empty() || is_ascii_space(value.front()) || is_ascii_space(value.back()) ||
               std::string_view("-?:,[]{}#&*!|>'\"%@`").find(value.front()) != std::string_view::npos ||
               value.find(": ") != std::string_view::npos || value.find(" #") != std::string_view::npos ||
               value.back() == ':';
  for (char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) quote = true;
  }
  const std::string text(value);
  if (!quote && (std::regex_match(text, number) || std::regex_match(text, keyword))) quote = true;
  if (!quote) return text;

  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char code[5];
          std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(c));
          out += code;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string merge_aider_config(std::string_view existing, std::string_view base, std::string_view model_value) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < existing.size()) {
    std::size_t end = existing.find('\n', pos);
    std::string_view line = existing.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  const std::pair<std::string_view, std::string> settings[] = {
      {"openai-api-base:", yaml_scalar(base)},
      {"openai-api-key:", std::string(kPlaceholderApiKey)},
      {"model:", yaml_scalar(model_value)},
  };
  for (const auto& [key, value] : settings) {
    std::string line = std::string(key) + " " + value;
    bool replaced = false;
    for (auto& existing_line : lines) {
      std::size_t start = 0;
      while (start < existing_line.size() && is_ascii_space(existing_line[start])) ++start;
      if (std::string_view(existing_line).substr(start, key.size()) == key) {
        existing_line = line;
        replaced = true;
        break;
      }
    }
    if (!replaced) lines.push_back(line);
  }
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

std::vector<Command> cli_tool_commands() {
  return {
      {"detect_cli_tools", Mode::AtOnce, [](AppContext&, const Args&) { return detect_cli_tools(); }},
      {"setup_aider", Mode::AtOnce,
       [](AppContext&, const Args& args) { return setup_aider(request_arg(args, "struct AiderSetupRequest", 2)); }},
      {"setup_continue", Mode::AtOnce,
       [](AppContext&, const Args& args) {
         return setup_continue(request_arg(args, "struct ContinueSetupRequest", 2));
       }},
      {"setup_opencode", Mode::AtOnce,
       [](AppContext&, const Args& args) {
         return setup_opencode(request_arg(args, "struct OpenCodeSetupRequest", 4));
       }},
  };
}

}  // namespace kestrune
