/*
 * Turns the launch settings into JSON and back, and keeps them in the configuration file. Both
 * accepted input forms go through read_field, which picks the member by index: from_json gets that
 * index from a name in kFieldNames or from the position in an array. save writes what to_json
 * builds, and load feeds the file's text through parse_strict and from_json.
 */
#include "server/config.h"

#include <sys/stat.h>

#include "platform/fs.h"
#include "server/paths.h"

namespace kestrune {

std::string default_cache_type_k() { return "q8_0"; }
std::string default_cache_type_v() { return "q8_0"; }

namespace {

constexpr std::size_t kFieldCount = 7;

void read_field(ServerConfig& c, std::size_t index, const Json& v) {
  switch (index) {
    case 0: c.port = read_u16(v); break;
    case 1: c.n_gpu_layers = read_i32(v); break;
    case 2: c.ctx_size = read_u32(v); break;
    case 3: c.flash_attention = read_bool(v); break;
    case 4: c.n_parallel = v.is_null() ? std::nullopt : std::optional<std::uint32_t>(read_u32(v)); break;
    case 5: c.cache_type_k = read_text(v); break;
    case 6: c.cache_type_v = read_text(v); break;
  }
}

// Entry i names the member that case i of read_field sets, so the two must change together. The
// array [8080, 20] sets port to 8080 and n_gpu_layers to 20 and leaves the other five at their
// defaults.
constexpr const char* kFieldNames[kFieldCount] = {"port",        "n_gpu_layers", "ctx_size",    "flash_attention",
                                                  "n_parallel",  "cache_type_k", "cache_type_v"};

}  // namespace

ServerConfig ServerConfig::from_json(const Json& value) {
  ServerConfig config;
  if (value.is_object()) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      auto it = value.find(kFieldNames[i]);
      if (it != value.end()) read_field(config, i, *it);
    }
    return config;
  }
  if (value.is_array()) {
    if (value.size() > kFieldCount) {
      throw JsonError("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    for (std::size_t i = 0; i < value.size(); ++i) read_field(config, i, value[i]);
    return config;
  }
  throw_type_error(value, "struct ServerConfig");
}

OJson ServerConfig::to_json() const {
  OJson out = OJson::object();
  out["port"] = port;
  out["n_gpu_layers"] = n_gpu_layers;
  out["ctx_size"] = ctx_size;
  out["flash_attention"] = flash_attention;
  out["n_parallel"] = n_parallel ? OJson(*n_parallel) : OJson(nullptr);
  out["cache_type_k"] = cache_type_k;
  out["cache_type_v"] = cache_type_v;
  return out;
}

ServerConfig ServerConfig::load() {
  auto path = config_path();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ServerConfig{};
  auto text = read_file(path);
  if (!text) return ServerConfig{};
  try {
    return from_json(parse_strict(*text));
  } catch (const JsonError&) {
    // One bad value discards the values read before it too, because the half-filled configuration
    // is local to from_json and is lost with the throw.
    return ServerConfig{};
  }
}

std::optional<std::string> ServerConfig::save() const {
  return atomic_write(config_path(), dump_pretty(to_json()), 0644);
}

}  // namespace kestrune
