/*
 * Fetches server lists from the MCP registry and serves them to the front end through two
 * commands. A search reads pages until it has enough matches, converts and filters each entry,
 * folds entries of one name together, then asks npm for download counts and ranks by them.
 * Browsing fetches a single page and only converts it. Registry failures end the command with a
 * CommandError, whereas a failed npm request merely leaves a name without a count. The merge has
 * to come before the counting, because it gathers the versions whose packages are counted and
 * limits how many servers are asked about.
 */
#include <algorithm>
#include <atomic>
#include <future>
#include <limits>
#include <set>
#include <system_error>

#include "mcp_registry/mcp_registry.h"
#include "platform/env.h"
#include "platform/url.h"
#include "platform/utf8.h"
#include "server/state.h"

namespace kestrune {

namespace {

constexpr const char* kRegistryPeer = "the MCP registry";

// Taken by value so that callers can move their text in. After this, an absent field and an empty
// one look the same.
std::string value_or_empty(std::optional<std::string> text) { return text ? std::move(*text) : std::string(); }

std::vector<McpEnvVar> convert_variables(std::optional<std::vector<RegistryVariable>> variables) {
  std::vector<McpEnvVar> out;
  if (!variables) return out;
  out.reserve(variables->size());
  for (auto& v : *variables) out.push_back({std::move(v.name), value_or_empty(std::move(v.description)), v.is_required});
  return out;
}

McpRegistryPackage convert_package(RegistryPackageData p) {
  McpRegistryPackage out;
  out.registry_type = value_or_empty(std::move(p.registry_type));
  out.identifier = value_or_empty(std::move(p.identifier));
  out.version = value_or_empty(std::move(p.version));
  out.runtime_hint = value_or_empty(std::move(p.runtime_hint));
  // A package without a transport gets "", which matches_transport_filter counts as local.
  out.transport = value_or_empty(std::move(p.transport_type));
  out.environment_variables = convert_variables(std::move(p.environment_variables));
  out.package_arguments = convert_variables(std::move(p.package_arguments));
  return out;
}

// Each level is checked before the next is entered, so metadata that is absent or of another shape
// gives "" and does not fail the whole page. The text is passed on as it stands, without a check
// that it is a date.
std::string published_at(const std::optional<Json>& meta) {
  if (!meta || !meta->is_object()) return "";
  auto official = meta->find(std::string(kOfficialMetaKey));
  if (official == meta->end() || !official->is_object()) return "";
  auto at = official->find("publishedAt");
  if (at == official->end() || !at->is_string()) return "";
  return at->get<std::string>();
}

OJson list_json(const auto& items) {
  OJson out = OJson::array();
  for (const auto& item : items) out.push_back(item.to_json());
  return out;
}

// GET `url` with the registry's time-outs; the body, whatever the status.
std::string get_registry(HttpClient& client, const std::string& url, const RegistryTimeouts& timeouts) {
  HttpRequest request;
  request.url = url;
  request.timeout = timeouts.whole;
  request.connect_timeout = timeouts.connect;
  request.peer = kRegistryPeer;
  try {
    // Only an HttpError counts as a failed fetch. An error status with a body in another format
    // therefore shows up later, as a parse failure.
    return client.send(request).body;
  } catch (const HttpError& e) {
    throw CommandError(std::string("Failed to fetch MCP registry: ") + e.what());
  }
}

RegistryResponse read_registry_page(HttpClient& client, const std::string& url, const RegistryTimeouts& timeouts) {
  // Kept outside the try block: a failed fetch already carries its own CommandError text and
  // passes through unchanged.
  const std::string body = get_registry(client, url, timeouts);
  try {
    return parse_registry_response(body);
  } catch (const JsonError& e) {
    throw CommandError(std::string("Failed to parse MCP registry: ") + e.what());
  }
}

// npm's count of one name; none when npm gave none. `unreached` counts the requests that could not reach
// npm or that it stopped answering.
std::optional<std::uint64_t> fetch_one_count(HttpClient& client, const std::string& name,
                                             const RegistryTimeouts& timeouts, std::atomic<std::size_t>& unreached) {
  HttpRequest request;
  request.url = npm_api_url() + "/downloads/point/last-week/" + percent_encode(name);
  request.timeout = timeouts.whole;
  request.connect_timeout = timeouts.connect;
  request.max_body_bytes = kNpmMaxBodyBytes;
  request.peer = "npm";
  try {
    return parse_npm_downloads(client.send(request).body);
  } catch (const HttpError& e) {
    // Only these two kinds count towards giving up on npm; other failures just leave this name
    // without a count. The counter is atomic because the requests of a batch run on several
    // threads at once.
    if (e.kind() == HttpError::Kind::Connect || e.kind() == HttpError::Kind::Timeout) ++unreached;
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;  // no count for this name; the search goes on
  }
}

// The type must be exactly "npm", and an empty identifier is left out because there would be no
// package to ask about.
bool is_npm(const McpRegistryPackage& p) { return p.registry_type == "npm" && !p.identifier.empty(); }

// The distinct npm package names of a server over all its versions.
std::set<std::string> npm_names(const McpRegistryServer& server) {
  // A set, so a package listed by three versions adds its downloads to the server's sum once, not
  // three times.
  std::set<std::string> out;
  for (const auto& version : server.versions) {
    for (const auto& p : version.packages) {
      if (is_npm(p)) out.insert(p.identifier);
    }
  }
  return out;
}

}  // namespace

// Works in two stages: each server first picks its own few names, then these join the common list
// unless an earlier server brought them. If one server has a, b, c, d and the next has b, e, the
// result is a, b, c, e: d is over the limit of three, and b is already taken.
std::vector<std::string> npm_names_to_count(const std::vector<McpRegistryServer>& servers) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (const auto& server : servers) {
    std::vector<std::string> own;  // the shown version's packages first, then older versions'
    for (const auto& version : server.versions) {
      for (const auto& p : version.packages) {
        // The size test keeps `own` at three names at most, so the linear search for duplicates
        // stays cheap. A vector is used because the order matters: names of the shown version have
        // to win over those of older ones.
        if (own.size() < kNpmNamesPerServer && is_npm(p) &&
            std::find(own.begin(), own.end(), p.identifier) == own.end()) {
          own.push_back(p.identifier);
        }
      }
    }
    for (auto& name : own) {
      // Each name costs one request, so limiting the names limits the requests. Servers further
      // down may then have names that are not counted.
      if (out.size() == kNpmMaxRequests) return out;
      if (taken.insert(name).second) out.push_back(std::move(name));
    }
  }
  return out;
}

OJson McpEnvVar::to_json() const {
  OJson out = OJson::object();
  out["name"] = name;
  out["description"] = description;
  out["is_required"] = is_required;
  return out;
}

OJson McpRegistryPackage::to_json() const {
  OJson out = OJson::object();
  out["registry_type"] = registry_type;
  out["identifier"] = identifier;
  out["version"] = version;
  out["runtime_hint"] = runtime_hint;
  out["transport"] = transport;
  out["environment_variables"] = list_json(environment_variables);
  out["package_arguments"] = list_json(package_arguments);
  return out;
}

OJson McpRegistryServerVersion::to_json() const {
  OJson out = OJson::object();
  out["version"] = version;
  out["packages"] = list_json(packages);
  out["published_at"] = published_at;
  return out;
}

OJson McpRegistryServer::to_json() const {
  OJson out = OJson::object();
  out["name"] = name;
  out["title"] = title;
  out["description"] = description;
  out["version"] = version;
  out["repository_url"] = repository_url;
  out["website_url"] = website_url;
  out["icon_url"] = icon_url;
  out["packages"] = list_json(packages);
  out["published_at"] = published_at;
  out["versions"] = list_json(versions);
  out["weekly_downloads"] = weekly_downloads;
  return out;
}

McpRegistryServer convert_server(RegistryServerEntry entry) {
  // The entry is this function's own copy, so its fields can be moved out piece by piece.
  RegistryServerData& data = entry.server;
  McpRegistryServer out;
  if (data.packages) {
    out.packages.reserve(data.packages->size());
    for (auto& p : *data.packages) out.packages.push_back(convert_package(std::move(p)));
  }
  out.published_at = published_at(entry.meta);
  out.name = std::move(data.name);
  out.title = value_or_empty(std::move(data.title));
  out.description = value_or_empty(std::move(data.description));
  out.version = value_or_empty(std::move(data.version));
  out.repository_url = value_or_empty(std::move(data.repository_url));
  out.website_url = value_or_empty(std::move(data.website_url));
  // Only the first icon is used. The emptiness test is needed because front() on an empty vector
  // is undefined.
  if (data.icons && !data.icons->empty()) out.icon_url = std::move(data.icons->front());
  // Has to come after the fields above are filled, and copies them because the server keeps its
  // own. It makes the shown version the first of `versions`, which npm_names_to_count relies on
  // for its order and merge_by_name for spotting repeated versions.
  out.versions.push_back({out.version, out.packages, out.published_at});
  return out;
}

bool matches_query(const McpRegistryServer& server, const std::string& query) {
  if (query.empty()) return true;
  // Both sides are lower-cased, so "GitHub" finds "github-tools". The query has to fit within one
  // field; it is not matched across name and title.
  const std::string needle = utf8_lower(query);
  for (const std::string* field : {&server.name, &server.title, &server.description}) {
    if (utf8_lower(*field).find(needle) != std::string::npos) return true;
  }
  return false;
}

bool matches_transport_filter(const McpRegistryServer& server, const std::string& filter) {
  // Looks only at the server's own packages. With no packages any_of is false, so such a server
  // passes neither "remote" nor "local", but does pass any other filter. A server with packages of
  // both sorts passes both.
  auto any = [&](auto&& accept) {
    return std::any_of(server.packages.begin(), server.packages.end(),
                       [&](const McpRegistryPackage& p) { return accept(p.transport); });
  };
  if (filter == "remote") return any([](const std::string& t) { return t == "streamable-http" || t == "sse"; });
  if (filter == "local") return any([](const std::string& t) { return t == "stdio" || t.empty(); });
  return true;
}

std::vector<McpRegistryServer> merge_by_name(std::vector<McpRegistryServer> servers) {
  std::vector<McpRegistryServer> merged;
  // Maps a name to its position in `merged`, not to a pointer, because push_back may move the
  // elements.
  std::map<std::string, std::size_t> index;
  for (auto& server : servers) {
    auto found = index.find(server.name);
    if (found == index.end()) {
      // The position is taken before the push, when size() is still the index the server will get,
      // and the name is copied before the server is moved away.
      index.emplace(server.name, merged.size());
      merged.push_back(std::move(server));
      continue;
    }
    auto& versions = merged[found->second].versions;
    bool known = std::any_of(versions.begin(), versions.end(),
                             [&](const McpRegistryServerVersion& v) { return v.version == server.version; });
    // Versions stay in the order they arrived; their numbers are not compared. The first entry met
    // for a name thus remains the one shown, with its title, description and packages.
    if (!known) versions.push_back({std::move(server.version), std::move(server.packages), std::move(server.published_at)});
  }
  // Cut only after the loop, so late entries still add their versions to servers that are kept.
  // The cut goes by order of arrival, as no download counts are known yet.
  if (merged.size() > kSearchMaxServers) merged.resize(kSearchMaxServers);
  return merged;
}

void rank_by_downloads(std::vector<McpRegistryServer>& servers, const std::map<std::string, std::uint64_t>& counts) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (auto& server : servers) {
    std::uint64_t sum = 0;
    for (const auto& name : npm_names(server)) {
      auto count = counts.find(name);
      // A name that was not asked about or got no answer adds nothing, so a total of 0 can also
      // mean that no count was available.
      if (count == counts.end()) continue;
      // Tests the room left before adding, since unsigned addition would wrap round. If the
      // maximum were 10, a sum of 7 and a count of 5 would give 5 > 3, and the sum would become
      // 10.
      sum = count->second > kMax - sum ? kMax : sum + count->second;
    }
    server.weekly_downloads = sum;
  }
  // Servers equal in both downloads and number of versions keep the order they had. With 900
  // downloads, 500 with two versions and 500 with one, the servers come out in just that order.
  std::stable_sort(servers.begin(), servers.end(), [](const McpRegistryServer& a, const McpRegistryServer& b) {
    if (a.weekly_downloads != b.weekly_downloads) return a.weekly_downloads > b.weekly_downloads;
    return a.versions.size() > b.versions.size();
  });
}

std::map<std::string, std::uint64_t> fetch_npm_downloads(HttpClient& client, const std::vector<std::string>& names,
                                                         const RegistryTimeouts& timeouts) {
  std::map<std::string, std::uint64_t> out;
  // Once a whole batch went unanswered, npm is down or silent: the later batches are not sent.
  std::atomic<std::size_t> unreached{0};
  // With 45 names the batches are 0-19, 20-39 and 40-44. Only a full batch can reach the limit of
  // 20 unanswered requests, and a single request that got through lets the next batch go out.
  // Counts already gathered are returned in either case.
  for (std::size_t start = 0; start < names.size() && unreached < kNpmBatch; start += kNpmBatch) {
    unreached = 0;
    const std::size_t end = std::min(names.size(), start + kNpmBatch);
    std::vector<std::future<std::optional<std::uint64_t>>> batch;
    batch.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
      // Capturing by reference works because every future of the batch is waited for before the
      // loop moves on, while the client, time-outs, counter and names all outlive the batch.
      auto fetch = [&client, &timeouts, &unreached, &name = names[i]] {
        return fetch_one_count(client, name, timeouts, unreached);
      };
      try {
        batch.push_back(std::async(std::launch::async, fetch));
      } catch (const std::system_error&) {
        // No thread for it (the system refused one): fetched on this thread when its turn comes.
        batch.push_back(std::async(std::launch::deferred, fetch));
      }
    }
    // Waits for the whole batch, and runs its deferred fetches, so `unreached` is final when the
    // loop condition reads it. Only this thread writes to `out`, so the map needs no lock.
    for (std::size_t i = start; i < end; ++i) {
      if (auto count = batch[i - start].get()) out[names[i]] = *count;
    }
  }
  return out;
}

std::vector<McpRegistryServer> mcp_registry_search(HttpClient& client, const std::string& query,
                                                   const std::string& transport_filter,
                                                   const RegistryTimeouts& timeouts) {
  std::string base = mcp_registry_url() + "/v0/servers?";
  // The same query is applied again by matches_query to each server that comes back, so the
  // registry's own idea of a match can only narrow the result.
  if (!query.empty()) base += "search=" + percent_encode(query) + "&";
  base += "limit=" + std::to_string(kSearchPageSize);

  std::vector<McpRegistryServer> kept;
  std::optional<std::string> cursor;
  // At most 5 pages of 100, so one search looks at no more than 500 entries. If any page fails,
  // the exception also discards the pages already read.
  for (std::size_t pages = 0; pages < kSearchMaxPages; ++pages) {
    // Built from `base` every time, so a new cursor replaces the previous one and does not pile up
    // behind it.
    const std::string url = cursor ? base + "&cursor=" + percent_encode(*cursor) : base;
    RegistryResponse page = read_registry_page(client, url, timeouts);
    for (auto& entry : page.servers) {
      McpRegistryServer server = convert_server(std::move(entry));
      if (matches_transport_filter(server, transport_filter) && matches_query(server, query)) {
        kept.push_back(std::move(server));
      }
    }
    cursor = std::move(page.next_cursor);
    // Counted before merging, so 50 kept entries may fold into fewer servers. It is tested only
    // after a full page: 45 kept from the first page still leads to a second, which may bring the
    // total to 145.
    if (!cursor || kept.size() >= kSearchEnoughKept) break;
  }

  std::vector<McpRegistryServer> servers = merge_by_name(std::move(kept));
  // At most 50 servers are left here with up to three names each, so 150 names could come
  // together; npm_names_to_count stops at 100.
  const auto counts = fetch_npm_downloads(client, npm_names_to_count(servers), timeouts);
  rank_by_downloads(servers, counts);
  return servers;
}

std::pair<std::vector<McpRegistryServer>, std::optional<std::string>> mcp_registry_browse(
    HttpClient& client, const std::string& cursor, const RegistryTimeouts& timeouts) {
  // An empty cursor asks for the first page. Nothing is filtered, merged or counted here, so each
  // server has exactly one version and 0 weekly downloads, and a name may appear more than once.
  std::string url = mcp_registry_url() + "/v0/servers?limit=" + std::to_string(kBrowsePageSize);
  if (!cursor.empty()) url += "&cursor=" + percent_encode(cursor);
  RegistryResponse page = read_registry_page(client, url, timeouts);
  std::vector<McpRegistryServer> servers;
  servers.reserve(page.servers.size());
  for (auto& entry : page.servers) servers.push_back(convert_server(std::move(entry)));
  return {std::move(servers), std::move(page.next_cursor)};
}

std::vector<Command> mcp_registry_commands() {
  return {
      {"mcp_registry_search", Mode::Async,
       [](AppContext& ctx, const Args& args) {
         auto query = args.text("query");
         auto filter = args.text("transportFilter");
         return list_json(mcp_registry_search(ctx.server_state().client(), query, filter));
       },
       kRegistryPeer},
      {"mcp_registry_browse", Mode::Async,
       [](AppContext& ctx, const Args& args) {
         auto [servers, next] = mcp_registry_browse(ctx.server_state().client(), args.text("cursor"));
         // The answer is an array of two: the servers, then the cursor for the next call, or null
         // when the registry gave none.
         OJson out = OJson::array();
         out.push_back(list_json(servers));
         out.push_back(next ? OJson(*next) : OJson(nullptr));
         return out;
       },
       kRegistryPeer},
  };
}

}  // namespace kestrune
