// Reading the registry's and npm's answers.
#include "mcp_registry/mcp_registry.h"

namespace kestrune {

namespace {

// Runs `read` and puts `where` in front of the message of a failure.
template <typename Read>
auto at(const std::string& where, Read&& read) -> decltype(read()) {
  // Each enclosing level adds its own part as the failure climbs, so a bad name in the third
  // server reads "servers: [2]: server: name: ..." ahead of the original message. Exceptions of
  // other types pass through unchanged.
  try {
    return read();
  } catch (const JsonError& e) {
    throw JsonError(where + ": " + e.what());
  }
}

// Calls `member(key, value)` for each member of the object `value`, which must be a `record`.
template <typename Member>
void members(const Json& value, const char* record, Member&& member) {
  // Tested before the loop, because the elements of an array have no keys to hand to the callback.
  if (!value.is_object()) throw_type_error(value, std::string("struct ") + record);
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    // The callback runs inside at(), so a failure while reading a member carries its key. Keys
    // that a callback does not test for are passed over, which lets an answer hold extra fields.
    at(key, [&] { member(key, it.value()); });
  }
}

// Maps JSON null to nullopt, so a null field and an absent one end up the same.
std::optional<std::string> optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return read_text(value);
}

// Item is deduced from the reader passed in: read_entry yields a vector of RegistryServerEntry.
// One element that fails to read fails the whole list; none is skipped.
template <typename Item>
std::vector<Item> read_list(const Json& value, Item (*read_item)(const Json&)) {
  if (!value.is_array()) throw_type_error(value, "a sequence");
  std::vector<Item> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    out.push_back(at("[" + std::to_string(i) + "]", [&] { return read_item(value[i]); }));
  }
  return out;
}

// Null gives nullopt, while [] gives a list that is present but empty, so the two can be told
// apart.
template <typename Item>
std::optional<std::vector<Item>> optional_list(const Json& value, Item (*read_item)(const Json&)) {
  if (value.is_null()) return std::nullopt;
  return read_list(value, read_item);
}

// An object with one text field `key`, empty when absent: the repository's `url`, an icon's `src`, a
// transport's `type`.
std::string read_single_text(const Json& value, const char* record, const char* key) {
  std::string out;
  members(value, record, [&](const std::string& k, const Json& v) {
    // Goes through read_text, so a null here is not mapped to absence as optional_text would do.
    if (k == key) out = read_text(v);
  });
  return out;
}

std::string read_icon(const Json& value) { return read_single_text(value, "RegistryIcon", "src"); }

RegistryVariable read_variable(const Json& value) {
  RegistryVariable out;
  members(value, "RegistryVariable", [&](const std::string& key, const Json& v) {
    if (key == "name") out.name = read_text(v);
    else if (key == "description") out.description = optional_text(v);
    else if (key == "isRequired") out.is_required = read_bool(v);
  });
  return out;
}

RegistryPackageData read_package(const Json& value) {
  RegistryPackageData out;
  members(value, "RegistryPackageData", [&](const std::string& key, const Json& v) {
    if (key == "registryType") out.registry_type = optional_text(v);
    else if (key == "identifier") out.identifier = optional_text(v);
    else if (key == "version") out.version = optional_text(v);
    else if (key == "runtimeHint") out.runtime_hint = optional_text(v);
    else if (key == "transport") {
      // A null transport is skipped like an absent one; without the test, members() would treat it
      // as a type error.
      if (!v.is_null()) out.transport_type = read_single_text(v, "RegistryTransport", "type");
    } else if (key == "environmentVariables") out.environment_variables = optional_list(v, read_variable);
    else if (key == "packageArguments") out.package_arguments = optional_list(v, read_variable);
  });
  return out;
}

RegistryServerData read_server_data(const Json& value) {
  RegistryServerData out;
  members(value, "RegistryServerData", [&](const std::string& key, const Json& v) {
    if (key == "name") out.name = read_text(v);
    else if (key == "title") out.title = optional_text(v);
    else if (key == "description") out.description = optional_text(v);
    else if (key == "version") out.version = optional_text(v);
    else if (key == "repository") {
      if (!v.is_null()) out.repository_url = read_single_text(v, "RegistryRepo", "url");
    } else if (key == "websiteUrl") out.website_url = optional_text(v);
    else if (key == "icons") out.icons = optional_list(v, read_icon);
    else if (key == "packages") out.packages = optional_list(v, read_package);
  });
  return out;
}

RegistryServerEntry read_entry(const Json& value) {
  RegistryServerEntry out;
  // A default-made server cannot be told from one that was read, so a flag records that the field
  // was there.
  bool has_server = false;
  members(value, "RegistryServerEntry", [&](const std::string& key, const Json& v) {
    if (key == "server") {
      out.server = read_server_data(v);
      has_server = true;
    } else if (key == "_meta") {
      // Kept as JSON without looking inside, so its layout is not checked here.
      if (!v.is_null()) out.meta = v;
    }
  });
  // The caller's prefixes turn this into, for example, "servers: [0]: missing field `server`".
  if (!has_server) throw JsonError("missing field `server`");
  return out;
}

}  // namespace

// Both `servers` and `metadata` must be present, though [] and {} are enough for them. A null or
// absent nextCursor is accepted.
RegistryResponse parse_registry_response(std::string_view body) {
  const Json root = parse_strict(body);
  RegistryResponse out;
  bool has_servers = false;
  bool has_metadata = false;
  members(root, "RegistryResponse", [&](const std::string& key, const Json& v) {
    if (key == "servers") {
      out.servers = read_list(v, read_entry);
      has_servers = true;
    } else if (key == "metadata") {
      members(v, "RegistryMetadata", [&](const std::string& k, const Json& m) {
        if (k == "nextCursor") out.next_cursor = optional_text(m);
      });
      has_metadata = true;
    }
  });
  if (!has_servers) throw JsonError("missing field `servers`");
  if (!has_metadata) throw JsonError("missing field `metadata`");
  return out;
}

std::uint64_t parse_npm_downloads(std::string_view body) {
  const Json root = parse_strict(body);
  // Stays 0 when the answer is an object without `downloads`; unlike the registry's required
  // fields, that is no error.
  std::uint64_t downloads = 0;
  members(root, "NpmDownloads", [&](const std::string& key, const Json& v) {
    if (key == "downloads") downloads = read_u64(v);
  });
  return downloads;
}

}  // namespace kestrune
