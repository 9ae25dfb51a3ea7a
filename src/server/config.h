// The launch settings of llama-server and their file server-config.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json.h"

namespace kestrune {

std::string default_cache_type_k();
std::string default_cache_type_v();

struct ServerConfig {
  std::uint16_t port = 1244;
  std::int32_t n_gpu_layers = 99;
  std::uint32_t ctx_size = 32768;
  bool flash_attention = true;
  std::optional<std::uint32_t> n_parallel;
  std::string cache_type_k = default_cache_type_k();
  std::string cache_type_v = default_cache_type_v();

  bool operator==(const ServerConfig&) const = default;

  // Reads the object form (missing keys take their defaults, unknown keys are skipped, null n_parallel is
  // absent) or the array form (values in field order, missing trailing values take their defaults).
  // Throws JsonError on anything else.
  static ServerConfig from_json(const Json& value);
  OJson to_json() const;

  // The file's configuration, or all seven defaults when the file is missing or not valid as a whole.
  static ServerConfig load();
  // Writes the file (pretty-printed, no trailing newline) through a temporary file and a rename.
  // Returns the system error's text on failure.
  std::optional<std::string> save() const;
};

}  // namespace kestrune
