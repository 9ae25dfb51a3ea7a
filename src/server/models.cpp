#include "server/models.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/utf8.h"
#include "server/paths.h"

namespace kestrune {

namespace {

// Longest first would be faster, but the order is also the preference among equal lengths.
constexpr std::array<std::string_view, 44> kQuantizationTokens = {
    "iq1_m",  "iq1_s",    "iq2_m",    "iq2_s",    "iq2_xs", "iq2_xxs", "iq3_m",  "iq3_s",  "iq3_xs",
    "iq3_xxs", "iq4_nl",  "iq4_xs",   "q2_k",     "q2_k_s", "q2_k_l",  "q3_k",   "q3_k_s", "q3_k_m",
    "q3_k_l", "q3_k_xl",  "q4_0",     "q4_0_4_4", "q4_0_4_8", "q4_0_8_8", "q4_1", "q4_k",   "q4_k_s",
    "q4_k_m", "q4_k_l",   "q5_0",     "q5_1",     "q5_k",   "q5_k_s",  "q5_k_m", "q5_k_l", "q6_k",
    "q6_k_l", "q8_0",     "q8_1",     "f32",      "fp32",   "f16",     "fp16",   "bf16"};

constexpr std::array<std::string_view, 15> kFamilies = {
    "llama", "qwen",     "mistral", "mixtral", "phi", "gemma",     "deepseek", "command-r",
    "hermes", "nemotron", "granite", "yi",      "starcoder", "vicuna", "falcon"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

ModelInfo describe_model(const std::string& name, const struct stat& st) {
  ModelDetails details;
  details.format = "gguf";
  details.family = model_family(name);
  details.parameter_size = parameter_size(name);
  details.quantization_level = extract_quantization(name);

  ModelInfo info;
  info.name = name;
  info.model = name;
  info.modified_at = format_rfc3339_utc(static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                        static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.details = std::move(details);
  return info;
}

}  // namespace

// Lower-cases a name for matching against the ASCII tables. Besides A-Z, only two characters lower-case
// into ASCII letters: KELVIN SIGN (to "k") and LATIN CAPITAL LETTER I WITH DOT ABOVE (to "i" and a
// combining dot). Every other character stays as it is; its lower-case form could never match a table.
std::string lower_for_matching(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (name.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 2;
    } else if (name.substr(i, 2) == "\xC4\xB0") {
      out += "i\xCC\x87";
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool has_gguf_extension(std::string_view name) {
  const std::string lower = lower_for_matching(name);
  return lower.size() >= 5 && lower.compare(lower.size() - 5, 5, ".gguf") == 0;
}

OJson ModelDetails::to_json() const {
  OJson out = OJson::object();
  out["parent_model"] = parent_model;
  out["format"] = format;
  out["family"] = family;
  out["families"] = families ? OJson(*families) : OJson(nullptr);
  out["parameter_size"] = parameter_size;
  out["quantization_level"] = quantization_level;
  return out;
}

OJson ModelInfo::to_json() const {
  OJson out = OJson::object();
  out["name"] = name;
  out["model"] = model;
  out["modified_at"] = modified_at;
  out["size"] = size;
  out["digest"] = digest;
  out["details"] = details ? details->to_json() : OJson(nullptr);
  return out;
}

std::string extract_quantization(std::string_view file_name) {
  const std::string lower = lower_for_matching(file_name);
  std::string_view best;
  for (std::string_view token : kQuantizationTokens) {
    if (token.size() > best.size() && contains(lower, token)) best = token;
  }
  if (best.empty()) return "Unknown";
  std::string out(best);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string model_family(std::string_view file_name) {
  const std::string lower = lower_for_matching(file_name);
  for (std::string_view family : kFamilies) {
    if (contains(lower, family)) return std::string(family);
  }
  return "";
}

std::string parameter_size(std::string_view file_name) {
  const std::string s = lower_for_matching(file_name);
  const std::size_t n = s.size();
  auto in_run = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (s[i] != '-' && s[i] != '_') continue;
    std::size_t j = i + 1;
    while (j < n && in_run(s[j])) ++j;
    if (j == i + 1 || j >= n || s[j] != 'b') continue;
    if (j + 1 < n && s[j + 1] != '-' && s[j + 1] != '.' && s[j + 1] != '_') continue;
    return s.substr(i + 1, j - i - 1) + "B";
  }
  return "";
}

std::optional<std::string> refuse_model_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || contains(name, "/") ||
      name.find('\0') != std::string_view::npos) {
    return "Invalid model file name " + dump_compact(Json(utf8_lossy(name))) +
           ": a plain file name in the models folder is needed";
  }
  return std::nullopt;
}

std::vector<ModelInfo> list_local_models() {
  const auto dir = models_dir();
  struct stat dir_status {};
  if (::stat(dir.c_str(), &dir_status) != 0) return {};

  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) throw CommandError(os_error_text(errno));

  std::vector<ModelInfo> models;
  const int dir_fd = ::dirfd(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    // The name first: a folder of many other files costs no status call for each of them.
    std::string name = utf8_lossy(raw);
    if (!has_gguf_extension(name)) continue;
    // Regular files only, following links; folders, dangling links and other kinds are passed over.
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    models.push_back(describe_model(name, st));
  }
  // Newest first; the RFC 3339 texts in UTC sort like the times, and models without a time come last.
  std::stable_sort(models.begin(), models.end(),
                   [](const ModelInfo& a, const ModelInfo& b) { return a.modified_at > b.modified_at; });
  return models;
}

void delete_local_model(const std::string& name) {
  if (auto refusal = refuse_model_file_name(name)) throw CommandError(*refusal);
  const auto path = models_dir() / name;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Nothing of that name (a dangling link does count as something and is removed below).
    if (errno == ENOENT || errno == ENOTDIR) return;
    throw CommandError("Failed to delete model: " + os_error_text(errno));
  }
  // unlink removes a file or the link itself, and refuses a folder.
  if (::unlink(path.c_str()) != 0) throw CommandError("Failed to delete model: " + os_error_text(errno));
}

std::string models_dir_text() { return utf8_lossy((kestrune_dir() / "models").string()); }

std::vector<Command> model_commands() {
  return {
      // A worker's: the folder may hold any number of files, and the main thread answers every other command.
      {"list_local_models", Mode::Async,
       [](AppContext&, const Args&) {
         OJson out = OJson::array();
         for (const auto& model : list_local_models()) out.push_back(model.to_json());
         return out;
       }},
      {"delete_local_model", Mode::AtOnce,
       [](AppContext&, const Args& args) {
         delete_local_model(args.text("name"));
         return OJson(nullptr);
       }},
      {"get_models_dir", Mode::AtOnce, [](AppContext&, const Args&) { return OJson(models_dir_text()); }},
  };
}

}  // namespace kestrune
