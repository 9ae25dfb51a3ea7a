// The public MCP registry's server list, searched and paged through, with the servers ranked by the weekly
// npm downloads of their packages. Nothing is stored: every call reads both services afresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core/dispatch.h"
#include "platform/http.h"
#include "platform/json.h"

namespace kestrune {

// ---- The registry's answer, read strictly: exact keys, unknown keys skipped, a key given twice, a wrong
// type or trailing text make the whole answer unreadable. An optional field is none when absent or null.

struct RegistryVariable {  // an environment variable or a package argument
  std::string name;
  std::optional<std::string> description;
  bool is_required = false;
};

struct RegistryPackageData {
  std::optional<std::string> registry_type;
  std::optional<std::string> identifier;
  std::optional<std::string> version;
  std::optional<std::string> runtime_hint;
  std::optional<std::string> transport_type;  // the transport's `type`; "" for a transport without one
  std::optional<std::vector<RegistryVariable>> environment_variables;
  std::optional<std::vector<RegistryVariable>> package_arguments;
};

struct RegistryServerData {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> version;
  std::optional<std::string> repository_url;  // the repository's `url`; "" for a repository without one
  std::optional<std::string> website_url;
  std::optional<std::vector<std::string>> icons;  // each icon's `src`
  std::optional<std::vector<RegistryPackageData>> packages;
};

struct RegistryServerEntry {
  RegistryServerData server;
  std::optional<Json> meta;  // `_meta`, any JSON value
};

struct RegistryResponse {
  std::vector<RegistryServerEntry> servers;
  std::optional<std::string> next_cursor;
};

// Throws JsonError naming the fault.
RegistryResponse parse_registry_response(std::string_view body);
// npm's weekly count of one package: `downloads`, 0 when absent. Throws JsonError.
std::uint64_t parse_npm_downloads(std::string_view body);

// ---- Records sent to the front end.

struct McpEnvVar {  // also the shape of a package argument
  std::string name;
  std::string description;
  bool is_required = false;

  OJson to_json() const;
};
using McpPackageArg = McpEnvVar;

struct McpRegistryPackage {
  std::string registry_type;
  std::string identifier;
  std::string version;
  std::string runtime_hint;
  std::string transport;
  std::vector<McpEnvVar> environment_variables;
  std::vector<McpPackageArg> package_arguments;

  OJson to_json() const;
};

struct McpRegistryServerVersion {
  std::string version;
  std::vector<McpRegistryPackage> packages;
  std::string published_at;

  OJson to_json() const;
};

struct McpRegistryServer {
  std::string name;
  std::string title;
  std::string description;
  std::string version;
  std::string repository_url;
  std::string website_url;
  std::string icon_url;
  std::vector<McpRegistryPackage> packages;
  std::string published_at;
  std::vector<McpRegistryServerVersion> versions;
  std::uint64_t weekly_downloads = 0;

  OJson to_json() const;
};

// The key of the registry's own metadata inside an entry's `_meta`.
inline constexpr std::string_view kOfficialMetaKey = "io.modelcontextprotocol.registry/official";

inline constexpr std::size_t kSearchPageSize = 100;
inline constexpr std::size_t kSearchMaxPages = 5;
inline constexpr std::size_t kSearchEnoughKept = 50;
inline constexpr std::size_t kSearchMaxServers = 50;
inline constexpr std::size_t kNpmBatch = 20;
// What one search may ask npm: the counts of at most 3 package names a server (real servers have one or
// two) and at most 100 requests in all.
inline constexpr std::size_t kNpmNamesPerServer = 3;
inline constexpr std::size_t kNpmMaxRequests = 100;
// npm's count answer is some 100 bytes.
inline constexpr std::uint64_t kNpmMaxBodyBytes = 64 << 10;
inline constexpr std::size_t kBrowsePageSize = 50;

// Every registry and npm request is bounded, so a service that stops answering ends the command (besides
// the client's stall limit and body cap; a registry page may have 8 MiB).
struct RegistryTimeouts {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds whole{30000};
};

McpRegistryServer convert_server(RegistryServerEntry entry);
// Empty query: every server. Otherwise the Unicode lower-cased query is a substring of the lower-cased
// name, title or description.
bool matches_query(const McpRegistryServer& server, const std::string& query);
// "remote": a package over "streamable-http" or "sse"; "local": one over "stdio" or no transport; any
// other filter passes every server.
bool matches_transport_filter(const McpRegistryServer& server, const std::string& filter);

// Folds servers of the same name into the first one's versions (a version met again is dropped) and keeps
// the first `kSearchMaxServers`.
std::vector<McpRegistryServer> merge_by_name(std::vector<McpRegistryServer> servers);
// Each server's weekly downloads: the sum of the counts of its distinct npm package names over all its
// versions (saturating). Then the stable ranking: more downloads, then more versions, first.
void rank_by_downloads(std::vector<McpRegistryServer>& servers, const std::map<std::string, std::uint64_t>& counts);

// The npm names a search counts, each once: of each server in order, the first `kNpmNamesPerServer`
// distinct names of its versions (the shown version's first), until `kNpmMaxRequests` names are taken.
std::vector<std::string> npm_names_to_count(const std::vector<McpRegistryServer>& servers);

// Weekly counts of the names npm answered, at most `kNpmBatch` requests at a time. After a batch of which
// no request reached npm or got its whole answer in time, the later batches are not sent.
std::map<std::string, std::uint64_t> fetch_npm_downloads(HttpClient& client, const std::vector<std::string>& names,
                                                         const RegistryTimeouts& timeouts = {});

// The commands' work; each throws CommandError with "Failed to fetch MCP registry: ..." or
// "Failed to parse MCP registry: ...".
std::vector<McpRegistryServer> mcp_registry_search(HttpClient& client, const std::string& query,
                                                   const std::string& transport_filter,
                                                   const RegistryTimeouts& timeouts = {});
std::pair<std::vector<McpRegistryServer>, std::optional<std::string>> mcp_registry_browse(
    HttpClient& client, const std::string& cursor, const RegistryTimeouts& timeouts = {});

// Asynchronous: mcp_registry_search, mcp_registry_browse.
std::vector<Command> mcp_registry_commands();

}  // namespace kestrune
