// The local model catalogue: the GGUF files directly inside the models folder, described from their names
// and file status. Every call reads the folder afresh; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/dispatch.h"
#include "platform/json.h"

namespace kestrune {

struct ModelDetails {
  std::string parent_model;
  std::string format;
  std::string family;
  std::optional<std::vector<std::string>> families;
  std::string parameter_size;
  std::string quantization_level;

  OJson to_json() const;
};

struct ModelInfo {
  std::string name;
  std::string model;
  std::string modified_at;
  std::uint64_t size = 0;
  std::string digest;
  std::optional<ModelDetails> details;

  OJson to_json() const;
};

// The quantization label of a file name: the longest known token in it, upper-cased ("Q4_K_M", "BF16"),
// the earlier token of the table winning among equal lengths; "Unknown" when there is none.
std::string extract_quantization(std::string_view file_name);
// The model family guessed from the file name ("llama", "qwen", ...), or "".
std::string model_family(std::string_view file_name);
// The parameter count written in the file name ("7B", "0.5B"), or "".
std::string parameter_size(std::string_view file_name);

// The name lower-cased for matching against the ASCII tables above.
std::string lower_for_matching(std::string_view name);
// True when the name ends with ".gguf" in any letter case.
bool has_gguf_extension(std::string_view name);

// nullopt when `name` is a plain file name that can only mean an entry directly in the models folder;
// otherwise the text that refuses it (empty, ".", "..", holding "/" or a NUL byte).
std::optional<std::string> refuse_model_file_name(std::string_view name);

// The models, newest first. Throws CommandError with the system error's text when the folder exists but
// cannot be listed.
std::vector<ModelInfo> list_local_models();
// Removes the file (or link) `name` from the models folder; a missing name is success. Throws CommandError.
void delete_local_model(const std::string& name);
// The models folder as text.
std::string models_dir_text();

// list_local_models, delete_local_model, get_models_dir
std::vector<Command> model_commands();

}  // namespace kestrune
