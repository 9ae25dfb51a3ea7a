// Coding command-line tools: which of them are on the search path, and the configuration files of aider,
// Continue and opencode that point them at the local server.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/dispatch.h"

namespace kestrune {

// The tools looked for, in the order they are reported.
inline constexpr const char* kCliToolNames[] = {"opencode", "aider", "cursor", "continue"};

// The placeholder API key the aider file carries (the local server checks none).
inline constexpr std::string_view kPlaceholderApiKey = "rizavudo";

// Where opencode publishes its configuration schema.
inline constexpr std::string_view kOpencodeSchemaUrl = "https://opencode.ai/config.json";

// The model name opencode shows for `model`: the tag after the last ":" when there is one, else for a
// Hugging Face reference ("hf.co/owner/repo") the part after the last "/", else the model itself.
std::string opencode_model_id(std::string_view model);

// `value` as a YAML scalar: plain when YAML reads it back as the same text, else double-quoted.
std::string yaml_scalar(std::string_view value);

// The aider settings merged into an existing file's text: each of the three keys replaces the first line
// that begins with it (after indentation) or is appended; every other line stays, and so does a UTF-8
// byte-order mark at the start. `changed_a_line`, when given, tells whether a replaced line got a different
// text.
std::string merge_aider_config(std::string_view existing, std::string_view base, std::string_view model_value,
                               bool* changed_a_line = nullptr);

// detect_cli_tools, setup_aider, setup_continue, setup_opencode
std::vector<Command> cli_tool_commands();

}  // namespace kestrune
