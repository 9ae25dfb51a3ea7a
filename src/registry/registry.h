// The Hugging Face hub: model search, the GGUF files of one repository, and the download of one file into
// the models folder with progress events.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/dispatch.h"
#include "lib/core/events.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/url.h"

namespace kestrune {

// One item of the hub's search answer.
struct HfModel {
  std::string id;
  std::uint64_t downloads = 0;
  std::uint64_t likes = 0;
  std::vector<std::string> tags;
  std::string created_at;
  std::string last_modified;
};

// One item of a repository's file tree.
struct HfFile {
  std::string path;
  std::uint64_t size = 0;
  std::string type;
};

struct ModelVariant {
  std::string filename;
  std::uint64_t size = 0;
  std::string quantization;

  OJson to_json() const;
};

struct RegistryModel {
  std::string name;
  std::string repo_id;
  std::string description;
  std::uint64_t downloads = 0;
  std::uint64_t likes = 0;
  std::vector<std::string> tags;
  std::string updated;
  std::vector<ModelVariant> variants;

  OJson to_json() const;
};

struct PullProgress {
  std::string status;
  std::string digest;
  std::uint64_t total = 0;
  std::uint64_t completed = 0;

  OJson to_json() const;
};

// "owner/Llama-3.2-3B-Instruct-GGUF" -> "Llama 3.2 3B Instruct"
std::string extract_display_name(std::string_view repo_id);
// "Based on ... · License: ... · Languages: ..." from the tags, or "GGUF quantized model from <owner>".
std::string make_description(const std::vector<std::string>& tags, std::string_view repo_id);

// Whether `repo_id` is "owner/name", each part made of ASCII letters, digits, "-", "_" and "." and neither
// "." nor "..": the only form put into a hub address.
bool is_valid_repo_id(std::string_view repo_id);
// Throws CommandError "Invalid repository id: <id>" unless is_valid_repo_id.
void check_repo_id(std::string_view repo_id);

// The hub's answers, read strictly: missing keys take their defaults, other keys are ignored, a key given
// twice or a value of the wrong type (null included) throws JsonError. A count or size that is a number but
// no unsigned 64-bit integer (negative, fractional, too large) reads 0, as a missing one does.
std::vector<HfModel> parse_search_answer(std::string_view body);
std::vector<HfFile> parse_tree_answer(std::string_view body);

// Who answers the hub's requests, as error texts name it.
inline constexpr const char* kHubPeer = "the Hugging Face hub";
// The most bytes a model file download takes: 512 GiB, far above the largest file the hub holds.
inline constexpr std::uint64_t kMaxModelFileBytes = 512ull << 30;

// The commands' work; each throws CommandError with the text the caller sees.
std::vector<RegistryModel> registry_search(HttpClient& client, const std::string& query, std::uint32_t offset);
std::vector<ModelVariant> registry_model_tags(HttpClient& client, const std::string& repo_id);

// Decides which chunks of a download are reported: one when at least 100 whole milliseconds have passed
// since the last report (or since the start), and one when the written count reaches the announced length.
class ProgressThrottle {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  explicit ProgressThrottle(TimePoint start) : last_(start) {}
  // True when the chunk that brought the count to `completed` is reported; the clock then restarts.
  bool report(TimePoint now, std::uint64_t completed, std::uint64_t total);

 private:
  TimePoint last_;
};

using MonotonicNow = std::function<ProgressThrottle::TimePoint()>;

// The one rule for the file names a download takes, and so the only ones the file listing offers: a plain
// file name of the models folder (refuse_model_file_name) of at most 255 bytes, the most a file name may
// have. Returns the refusal's text, or nothing for an accepted name.
std::optional<std::string> refuse_download_file_name(std::string_view filename);

// Fetches `filename` of repository `repo_id` into the models folder, sending `pull-progress` events to
// `events`. The body goes to a hidden temporary file beside the final name, which takes its place only when
// the whole body has arrived; on failure the folder is left as it was. Throws CommandError.
void download_model(HttpClient& client, EventSink& events, const std::string& repo_id, const std::string& filename,
                    const MonotonicNow& now = [] { return std::chrono::steady_clock::now(); });

// Whether `name` is that of a download's temporary file: "." + a name + "." + 1 to 16 lower-case hex
// digits + ".part".
bool is_part_file_name(std::string_view name);
// Removes the temporary files that interrupted downloads left in `models_folder`: regular files whose name
// is a part file's, never a link or a folder, and none a running download still holds. Failures are
// ignored.
void remove_stale_part_files(const std::filesystem::path& models_folder);

// registry_search, registry_model_tags, download_model
std::vector<Command> registry_commands();

}  // namespace kestrune
