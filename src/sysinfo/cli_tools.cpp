#include "sysinfo/cli_tools.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/digest.h"
#include "platform/fs.h"
#include "platform/run.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "sysinfo/sysinfo.h"

namespace kestrune {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHfShortHostPrefix = "hf.co/";

// A UTF-8 byte-order mark, which some editors put at the start of a text file.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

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

// The largest existing file a setup reads; anything bigger is not a configuration file.
constexpr off_t kMaxConfigBytes = 1 << 20;

// What a file that is not a regular file is, in words.
std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "of an unknown kind";
}

// Why the file described by `st` is not read, or nullopt when it is a regular file of a readable size.
std::optional<std::string> refusal(const fs::path& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return path_text(path) + " is " + kind_of(st.st_mode) + ", not a regular file";
  if (st.st_size > kMaxConfigBytes) {
    return path_text(path) + " is larger than 1 MiB (" + std::to_string(st.st_size) + " bytes)";
  }
  return std::nullopt;
}

// "<path>: <the system error's text>"
std::string os_error_at(const fs::path& path, int err) { return path_text(path) + ": " + os_error_text(err); }

struct ExistingFile {
  bool exists = false;
  std::string bytes;
  std::optional<std::string> error;  // set when it exists but is not read
};

// The file at `file`, which is not followed when it is a link; errors name it as `shown`. A name that has
// no metadata counts as absent. Only a regular file of at most kMaxConfigBytes is read: its type and size
// are checked before it is opened, and again on the open descriptor, which never blocks, so a named pipe
// or a device cannot stall the caller.
ExistingFile read_existing(const fs::path& file, const fs::path& shown) {
  ExistingFile out;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return out;
  out.exists = true;
  if ((out.error = refusal(shown, st))) return out;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    out.error = os_error_at(shown, errno);
    return out;
  }
  if (::fstat(fd, &st) != 0) out.error = os_error_at(shown, errno);
  else out.error = refusal(shown, st);
  char buffer[65536];
  while (!out.error) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) out.error = os_error_at(shown, errno);
    if (n <= 0) break;
    out.bytes.append(buffer, static_cast<std::size_t>(n));
    // It grew while being read.
    if (out.bytes.size() > static_cast<std::size_t>(kMaxConfigBytes)) out.error = path_text(shown) + " is larger than 1 MiB";
  }
  ::close(fd);
  if (out.error) out.bytes.clear();
  return out;
}

// The file a write to `path` lands in: when `path` is a symbolic link, the end of its chain of links, which
// need not exist yet (a dangling link is written through too).
fs::path write_target(const fs::path& path) {
  fs::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    fs::path next = fs::read_symlink(current, ec);
    if (ec) throw CommandError("Failed to write config: " + os_error_at(current, ec.value()));
    // Left unnormalised: the kernel resolves ".." after a linked folder the way the link itself does.
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  throw CommandError("Failed to write config: " + os_error_at(path, ELOOP));
}

// A setup's configuration file: the name the tool reads, the file a write to it lands in (its links
// followed once, before anything else), and what that file held. The bytes come from one read of the target
// itself, so the text merged, the copy kept and the file replaced are the same file even when a link on the
// way is changed meanwhile.
struct ConfigFile {
  fs::path path;
  fs::path target;
  std::optional<std::string> bytes;  // nullopt when there is no file
};

// A file that cannot be read answers "Failed to read existing config: ..." (with `utf8`, also one that is
// not UTF-8 text).
ConfigFile open_config(const fs::path& path, bool utf8) {
  ConfigFile out{path, write_target(path), std::nullopt};
  ExistingFile file = read_existing(out.target, path);
  if (!file.exists) return out;
  if (!file.error && utf8 && utf8_lossy(file.bytes) != file.bytes) file.error = "stream did not contain valid UTF-8";
  if (file.error) throw CommandError("Failed to read existing config: " + *file.error);
  out.bytes = std::move(file.bytes);
  return out;
}

// The permission bits a rewritten file keeps; a new file gets rw-r--r--.
mode_t kept_mode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
}

// Kestrune's note of the bytes it last wrote to each configuration file (target path -> SHA-256), so that
// replacing its own earlier file keeps no copy of it. Losing the note only means one more backup.
constexpr std::size_t kMaxNotedFiles = 64;

// In the data folder; none without a home directory (a project's opencode file needs none).
std::optional<fs::path> written_note_path() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".kestrune" / "cli-config-writes.json";
}

std::map<std::string, std::string> read_written_note() {
  std::map<std::string, std::string> out;
  auto note = written_note_path();
  if (!note) return out;
  ExistingFile file = read_existing(*note, *note);
  if (!file.exists || file.error) return out;
  try {
    out = read_text_map(parse_strict(file.bytes));
  } catch (const JsonError&) {
    out.clear();
  }
  return out;
}

bool wrote_last(const fs::path& target, std::string_view bytes) {
  auto note = read_written_note();
  auto it = note.find(path_text(target));
  return it != note.end() && it->second == sha256_hex(bytes);
}

void note_written(const fs::path& target, std::string_view bytes) {
  auto note = read_written_note();
  if (note.size() >= kMaxNotedFiles) note.clear();
  note[path_text(target)] = sha256_hex(bytes);
  auto path = written_note_path();
  if (!path || create_private_dir(path->parent_path())) return;
  Json out = Json::object();
  for (const auto& [file, digest] : note) out[file] = digest;
  (void)atomic_write(*path, dump_compact(out), 0600);
}

// Keeps the file's old bytes, about to be replaced, unless nothing would be lost: they are empty, or
// exactly what Kestrune wrote there last. The copy goes beside the tool's name for the file, to the first
// free name of "<name>.bak", "<name>.bak.1", "<name>.bak.2", ...; an earlier copy is never replaced.
// Answers the copy's path, or nullopt when none was needed.
std::optional<fs::path> keep_backup(const ConfigFile& file) {
  const std::string& old_bytes = *file.bytes;
  if (old_bytes.empty() || wrote_last(file.target, old_bytes)) return std::nullopt;
  constexpr int kMaxBackups = 1000;
  int err = EEXIST;
  fs::path backup;
  for (int n = 0; n < kMaxBackups && err == EEXIST; ++n) {
    backup = file.path;
    backup += n == 0 ? std::string(".bak") : ".bak." + std::to_string(n);
    err = create_new_file(backup, old_bytes, kept_mode(file.target));
  }
  if (err == 0) return backup;
  throw CommandError("Failed to write config: could not keep the previous file as " + path_text(backup) + ": " +
                     os_error_text(err));
}

// What a setup answers: the file written and, when an earlier file had to be replaced, where it was kept.
OJson setup_result(const fs::path& path, const std::optional<fs::path>& backup) {
  OJson out = OJson::object();
  out["path"] = path_text(path);
  out["backup_path"] = backup ? OJson(path_text(*backup)) : OJson(nullptr);
  return out;
}

// Replaces the file with `text` atomically at its target, keeping its permission bits (a symbolic link
// stays one and its target is rewritten); first, when `loses_bytes` and the file exists, its old bytes are
// kept (keep_backup). Answers "Failed to write config: <target>: ..." on failure, else the setup's result.
OJson replace_config(const ConfigFile& file, const std::string& text, bool loses_bytes) {
  const auto backup = loses_bytes && file.bytes ? keep_backup(file) : std::nullopt;
  if (auto err = atomic_write(file.target, text, kept_mode(file.target))) {
    throw CommandError("Failed to write config: " + path_text(file.target) + ": " + *err);
  }
  note_written(file.target, text);
  return setup_result(file.path, backup);
}

fs::path home_or_fail() {
  auto home = home_dir();
  if (!home) throw CommandError("Could not find home directory");
  return *home;
}

void create_folder(const fs::path& dir) {
  if (auto err = create_dirs(dir)) throw CommandError("Failed to create directory: " + *err);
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
  const ConfigFile file = open_config(home_or_fail() / ".aider.conf.yml", true);
  bool changed_a_line = false;
  const std::string text = merge_aider_config(file.bytes.value_or(""), base_address(request.endpoint) + "/v1",
                                              "openai/" + request.model, &changed_a_line);
  // Appending keys loses nothing; a line whose value is replaced (the user's own key, say) is kept.
  return replace_config(file, text, changed_a_line);
}

OJson setup_continue(const SetupRequest& request) {
  const fs::path dir = home_or_fail() / ".continue";
  create_folder(dir);
  const ConfigFile file = open_config(dir / "config.yaml", false);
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
  return replace_config(file, text, file.bytes != text);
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

// The configuration merged into the existing file's text: its "kestrune" provider and "model" replaced,
// every other key kept with its value, numbers as they were written (a key given twice counts once, its
// last value, as a JSON reader takes it). Text that is not JSON, or nests too deep to be written back, is
// replaced whole. A byte-order mark at the start stays.
std::string merge_opencode_config(std::string_view existing, const Json& config, const fs::path& path) {
  std::string bom;
  if (existing.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    bom = kUtf8Bom;
    existing.remove_prefix(kUtf8Bom.size());
  }
  Json current;
  try {
    current = parse_strict(existing, RepeatedKeys::LastWins, Numbers::Text);
  } catch (const JsonError&) {
    return bom + dump_pretty_sorted(config);
  }
  if (!current.is_object()) throw CommandError("Existing config is not a JSON object: " + path_text(path));
  if (!current.contains("provider")) current["provider"] = Json::object();
  Json& providers = current["provider"];
  if (!providers.is_object()) {
    throw CommandError("Existing config has a provider that is not a JSON object: " + path_text(path));
  }
  for (const auto& [name, entry] : config["provider"].items()) providers[name] = entry;
  current["model"] = config["model"];
  return bom + dump_pretty_sorted(current);
}

OJson setup_opencode(const SetupRequest& request) {
  const Json config = opencode_config(request);
  fs::path dir;
  if (request.scope == "project") {
    // An empty path would name the application's own working folder, and so would a relative one.
    if (!request.project_path || request.project_path->empty()) {
      throw CommandError("Project path required for project scope");
    }
    dir = fs::path(*request.project_path);
    if (!dir.is_absolute()) throw CommandError("Project path must be absolute: " + *request.project_path);
  } else {
    dir = home_or_fail() / ".config" / "opencode";
  }
  create_folder(dir);
  const ConfigFile file = open_config(dir / "opencode.json", true);
  // Rewriting a file loses its layout and any key given twice, so a file that changes is kept.
  const std::string text = file.bytes ? merge_opencode_config(*file.bytes, config, file.path) : dump_pretty_sorted(config);
  return replace_config(file, text, file.bytes != text);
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

std::string merge_aider_config(std::string_view existing, std::string_view base, std::string_view model_value,
                               bool* changed_a_line) {
  if (changed_a_line) *changed_a_line = false;
  const bool bom = existing.substr(0, kUtf8Bom.size()) == kUtf8Bom;
  if (bom) existing.remove_prefix(kUtf8Bom.size());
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
        if (changed_a_line && existing_line != line) *changed_a_line = true;
        existing_line = line;
        replaced = true;
        break;
      }
    }
    if (!replaced) lines.push_back(line);
  }
  std::string out(bom ? kUtf8Bom : "");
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
