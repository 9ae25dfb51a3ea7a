// The MCP registry search and browse against a local stand-in for the registry and npm's counts.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/core/app.h"
#include "mcp_registry/mcp_registry.h"
#include "support/fake_mcp_registry.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

using test::FakeMcpRegistry;
using test::ScopedEnv;

// An empty version leaves the key out altogether, so the default builds a package that names no
// version.
Json stdio_package(const std::string& identifier, const std::string& type = "npm", const std::string& version = "") {
  Json p = {{"registryType", type}, {"identifier", identifier}, {"transport", {{"type", "stdio"}}}};
  if (!version.empty()) p["version"] = version;
  return p;
}

// Wraps the server in the "server" key that each element of a registry page has. An empty package
// list is left out, not sent as an empty array.
Json entry(const std::string& name, const std::string& version = "1.0.0", Json packages = Json::array()) {
  Json server = {{"name", name}, {"version", version}};
  if (!packages.empty()) server["packages"] = std::move(packages);
  return {{"server", std::move(server)}};
}

// Without a cursor the metadata is an empty object, which is how a last page looks. The null form
// of the cursor is built by hand where a test needs it.
Json page(Json servers, std::optional<std::string> cursor = std::nullopt) {
  Json metadata = Json::object();
  if (cursor) metadata["nextCursor"] = *cursor;
  return {{"servers", std::move(servers)}, {"metadata", std::move(metadata)}};
}

// `n` servers "io.test/<prefix><i>", one stdio npm package each.
Json servers(int n, const std::string& prefix) {
  // For example servers(2, "a") gives io.test/a0 with package a0 and io.test/a1 with package a1,
  // so names and packages stay distinct as long as prefixes differ.
  Json out = Json::array();
  for (int i = 0; i < n; ++i) {
    out.push_back(entry("io.test/" + prefix + std::to_string(i), "1.0.0", {stdio_package(prefix + std::to_string(i))}));
  }
  return out;
}

// The order is kept, so comparing the result checks the ranking as well as the content.
std::vector<std::string> names(const std::vector<McpRegistryServer>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.name);
  return out;
}

// The tests run the real client code over HTTP against a scripted fake. serve() starts the fake
// and redirects both service addresses through environment variables; the calls under test then
// find it there, and the fake's request log shows what was asked. A test may serve several scripts
// in turn, each replacing the one before.
class McpRegistry : public ::testing::Test {
 protected:
  // Starts the fake with `script` and points both service addresses at it.
  FakeMcpRegistry& serve(Json script) {
    // The previous addresses are restored before the new ones are set.
    npm_env_.reset();
    // Assigning a new ScopedEnv directly would build it before the old one is destroyed, and the
    // old one would then put its earlier value back over the new address.
    registry_env_.reset();
    // This destroys the previous fake, so a reference returned by an earlier serve() must not be
    // used after the next one.
    fake_ = std::make_unique<FakeMcpRegistry>(std::move(script));
    fake_->start();
    registry_env_ = std::make_unique<ScopedEnv>("KESTRUNE_MCP_REGISTRY_URL", fake_->url());
    npm_env_ = std::make_unique<ScopedEnv>("KESTRUNE_NPM_API_URL", fake_->url());
    return *fake_;
  }
  // Serves `pages` (cursor and answer) and the npm answers `npm`.
  FakeMcpRegistry& serve_pages(const std::vector<std::pair<std::string, Json>>& pages, Json npm = Json::object()) {
    // The table is keyed by the cursor a request carries; the empty key is the first page, which
    // is asked for without one.
    Json table = Json::object();
    for (const auto& [cursor, answer] : pages) table[cursor] = answer;
    Json script = Json::object();
    script["pages"] = table;
    script["npm"] = std::move(npm);
    return serve(std::move(script));
  }
  std::vector<McpRegistryServer> search(const std::string& query, const std::string& filter = "all") {
    return mcp_registry_search(client_, query, filter);
  }
  // The error text of a search or browse that must fail.
  template <typename Call>
  std::string failure(Call&& call) {
    // Only CommandError counts as the expected failure. Another kind of exception passes through
    // and fails the test.
    try {
      call();
    } catch (const CommandError& e) {
      return e.what();
    }
    // Reached when the call returned normally. The failure is recorded here, and the empty text
    // lets the caller's checks run on.
    ADD_FAILURE() << "no failure";
    return "";
  }

  HttpClient client_;
  // Declared before the two address guards, so it is destroyed after them: the environment stops
  // pointing at the fake before the fake goes away.
  std::unique_ptr<FakeMcpRegistry> fake_;
  std::unique_ptr<ScopedEnv> registry_env_;
  std::unique_ptr<ScopedEnv> npm_env_;
};

TEST_F(McpRegistry, UnreadableAnswersFailTheWholeCall) {
  struct Case {
    const char* what;
    std::string body;
    // A part the error text must contain. An empty cause is found in any text, so those cases
    // check the prefix only.
    const char* cause;
  };
  // The bodies are written as text because several cannot be held in a Json value, such as an
  // object with the same key twice or text after the closing brace. One bad field deep inside one
  // server is enough to lose the whole page.
  const Case cases[] = {
      {"null name", R"({"servers":[{"server":{"name":null}}],"metadata":{}})", "invalid type: null"},
      {"no servers", R"({"metadata":{}})", "missing field `servers`"},
      {"no metadata", R"({"servers":[]})", "missing field `metadata`"},
      {"entry without server", R"({"servers":[{"_meta":{}}],"metadata":{}})", "missing field `server`"},
      {"key given twice", R"({"servers":[],"servers":[],"metadata":{}})", "servers"},
      {"key given twice inside", R"({"servers":[{"server":{"name":"a","name":"b"}}],"metadata":{}})", "name"},
      {"trailing text", R"({"servers":[],"metadata":{}} x)", ""},
      {"flag as text", R"({"servers":[{"server":{"packages":[{"environmentVariables":[{"isRequired":"yes"}]}]}}],"metadata":{}})",
       "invalid type: string \"yes\", expected a boolean"},
      {"packages as object", R"({"servers":[{"server":{"packages":{}}}],"metadata":{}})", "expected a sequence"},
      {"cursor as number", R"({"servers":[],"metadata":{"nextCursor":5}})", "invalid type: integer `5`"},
      {"null repository url", R"({"servers":[{"server":{"repository":{"url":null}}}],"metadata":{}})", "invalid type: null"},
      {"not JSON", "Not Found", ""},
  };
  for (const auto& c : cases) {
    // Status 200 makes sure the body is what fails, not the HTTP status.
    auto& fake = serve_pages({{"", Json{{"raw", c.body}, {"status", 200}}}});
    auto text = failure([&] { mcp_registry_browse(client_, ""); });
    // rfind with position 0 can match only at the start, so this is a "starts with" test.
    EXPECT_EQ(text.rfind("Failed to parse MCP registry: ", 0), 0u) << c.what << ": " << text;
    EXPECT_NE(text.find(c.cause), std::string::npos) << c.what << ": " << text;
    // Search fails the same way.
    EXPECT_EQ(failure([&] { search(""); }), text) << c.what;
    // Search has run by now too, and still nothing was asked of npm: the page must parse before
    // the counting begins.
    EXPECT_EQ(fake.requests("/downloads").size(), 0u) << c.what;
  }
}

TEST_F(McpRegistry, ConvertsEntriesWithEmptyTextsForWhatIsMissing) {
  // Covers the conversion in one entry: of two icons the first is used, the unknown key is
  // ignored, and a package with a null identifier and an empty transport is kept with empty texts.
  // A null identifier is accepted here, while a null server name is an error in the test above.
  const Json full = {
      {"server",
       {{"name", "io.github.acme/weather"},
        {"title", "Weather"},
        {"description", "Forecasts"},
        {"version", "2.1.0"},
        {"repository", {{"url", "https://github.com/acme/weather"}, {"source", "github"}}},
        {"websiteUrl", "https://acme.dev"},
        {"icons", {{{"src", "https://acme.dev/a.png"}}, {{"src", "https://acme.dev/b.png"}}}},
        {"unknown", {1, 2, 3}},
        {"packages",
         {{{"registryType", "npm"},
           {"identifier", "@acme/weather"},
           {"version", "2.1.0"},
           {"runtimeHint", "npx"},
           {"transport", {{"type", "stdio"}}},
           {"environmentVariables", {{{"name", "API_KEY"}, {"description", "Key"}, {"isRequired", true}}}},
           {"packageArguments", {{{"name", "city"}}}}},
          {{"identifier", nullptr}, {"transport", Json::object()}}}}}},
      {"_meta", {{"io.modelcontextprotocol.registry/official", {{"publishedAt", "2025-09-01T10:00:00Z"}}}}}};
  // The second entry is the barest one accepted: a server without fields and a null _meta.
  serve_pages({{"", page(Json::array({full, Json{{"server", Json::object()}, {"_meta", nullptr}}}))}});
  auto [list, next] = mcp_registry_browse(client_, "");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(next);
  // Comparing the serialized text pins the key order and the presence of empty fields as well as
  // the values. The version list already holds one element, which repeats the server's own
  // version, packages and publication time.
  EXPECT_EQ(dump_compact(list[0].to_json()),
            R"({"name":"io.github.acme/weather","title":"Weather","description":"Forecasts","version":"2.1.0",)"
            R"("repository_url":"https://github.com/acme/weather","website_url":"https://acme.dev",)"
            R"("icon_url":"https://acme.dev/a.png","packages":[{"registry_type":"npm","identifier":"@acme/weather",)"
            R"("version":"2.1.0","runtime_hint":"npx","transport":"stdio","environment_variables":[{"name":"API_KEY",)"
            R"("description":"Key","is_required":true}],"package_arguments":[{"name":"city","description":"",)"
            R"("is_required":false}]},{"registry_type":"","identifier":"","version":"","runtime_hint":"","transport":"",)"
            R"("environment_variables":[],"package_arguments":[]}],"published_at":"2025-09-01T10:00:00Z",)"
            R"("versions":[{"version":"2.1.0","packages":[{"registry_type":"npm","identifier":"@acme/weather",)"
            R"("version":"2.1.0","runtime_hint":"npx","transport":"stdio","environment_variables":[{"name":"API_KEY",)"
            R"("description":"Key","is_required":true}],"package_arguments":[{"name":"city","description":"",)"
            R"("is_required":false}]},{"registry_type":"","identifier":"","version":"","runtime_hint":"","transport":"",)"
            R"("environment_variables":[],"package_arguments":[]}],"published_at":"2025-09-01T10:00:00Z"}],)"
            R"("weekly_downloads":0})");
  // Nothing is left out for the bare server: texts are empty, lists are empty, and there is still
  // one version.
  EXPECT_EQ(dump_compact(list[1].to_json()),
            R"({"name":"","title":"","description":"","version":"","repository_url":"","website_url":"","icon_url":"",)"
            R"("packages":[],"published_at":"","versions":[{"version":"","packages":[],"published_at":""}],)"
            R"("weekly_downloads":0})");
}

TEST_F(McpRegistry, PublicationTimeOnlyFromTheOfficialEntry) {
  // The time is taken when the official key holds an object with a text. A number, a text in place
  // of the object, another key or an array in place of _meta all give an empty time without an
  // error.
  const std::pair<Json, std::string> cases[] = {
      {{{"io.modelcontextprotocol.registry/official", {{"publishedAt", "2025-01-02T03:04:05Z"}}}}, "2025-01-02T03:04:05Z"},
      {{{"io.modelcontextprotocol.registry/official", {{"publishedAt", 5}}}}, ""},
      {{{"io.modelcontextprotocol.registry/official", "2025"}}, ""},
      {{{"other/official", {{"publishedAt", "2025-01-02T03:04:05Z"}}}}, ""},
      {Json::array(), ""},
  };
  for (const auto& [meta, expected] : cases) {
    // The entry is built directly and converted without HTTP; its other fields keep their
    // defaults.
    RegistryServerEntry e;
    e.meta = meta;
    EXPECT_EQ(convert_server(e).published_at, expected) << meta.dump();
    EXPECT_EQ(convert_server(e).versions.at(0).published_at, expected);
  }
}

TEST_F(McpRegistry, SearchAddressesAndCursorsAreEscaped) {
  Json first = servers(1, "a");
  // The name io.test/a0 does not contain the query, so the description has to carry it for the
  // server to be found.
  first[0]["server"]["description"] = "Über a b/ü";
  // The middle page is empty but has a cursor, so reading must go on: an empty page is not the
  // end.
  auto& fake = serve_pages({{"", page(first, "c 1/x")}, {"c 1/x", page(Json::array(), "c2")}, {"c2", page(Json::array())}});
  EXPECT_EQ(names(search("a b/ü")), std::vector<std::string>{"io.test/a0"});
  // A space becomes %20, a slash %2F, and ü its two UTF-8 bytes, %C3%BC. The query is sent again
  // with every page, and the cursor is escaped by the same rules.
  EXPECT_EQ(fake.requests("/v0"), (std::vector<std::string>{"/v0/servers?search=a%20b%2F%C3%BC&limit=100",
                                                           "/v0/servers?search=a%20b%2F%C3%BC&limit=100&cursor=c%201%2Fx",
                                                           "/v0/servers?search=a%20b%2F%C3%BC&limit=100&cursor=c2"}));
}

TEST_F(McpRegistry, PagingStopsAtFiftyKeptAtFivePagesOrWithoutACursor) {
  {
    SCOPED_TRACE("an empty query sends no search key; a first page with 50 kept ends the reading");
    // The first page alone passes the limit with 60 servers, so the page behind "more" must not be
    // requested.
    auto& fake = serve_pages({{"", page(servers(60, "a"), "more")}, {"more", page(servers(5, "b"))}});
    auto list = search("");
    EXPECT_EQ(fake.requests("/v0"), std::vector<std::string>{"/v0/servers?limit=100"});
    EXPECT_EQ(list.size(), 50u);  // the page is taken whole, then cut
  }
  {
    SCOPED_TRACE("a page is taken whole even past 50; the next one is not read");
    // After the first page 30 servers are kept, which is below 50, so the second is read. That
    // makes 60, so p3 is left alone and the list is cut to 50.
    auto& fake = serve_pages({{"", page(servers(30, "a"), "p2")}, {"p2", page(servers(30, "b"), "p3")}, {"p3", page(servers(1, "c"))}});
    auto list = search("io.test");
    EXPECT_EQ(fake.requests("/v0").size(), 2u);
    ASSERT_EQ(list.size(), 50u);
  }
  {
    SCOPED_TRACE("at most five pages; the fifth page's cursor is never used");
    Json pages = Json::object();
    // Builds a chain in which every page names a next one: the first leads to p1, p1 to p2, and so
    // on up to p6. No page ends the chain itself, so only the page limit can stop the reading.
    for (int i = 0; i < 7; ++i) pages[i == 0 ? "" : "p" + std::to_string(i)] = page(servers(1, "p" + std::to_string(i)), "p" + std::to_string(i + 1));
    auto& fake = serve(Json{{"pages", pages}});
    EXPECT_EQ(search("io.test").size(), 5u);
    auto sent = fake.requests("/v0");
    ASSERT_EQ(sent.size(), 5u);
    // The first request has no cursor, so the fifth carries p4. The answer to it names p5, which
    // is not followed.
    EXPECT_EQ(sent.back(), "/v0/servers?search=io.test&limit=100&cursor=p4");
  }
  // A missing cursor and a null cursor must mean the same.
  for (const Json& metadata : {Json::object(), Json{{"nextCursor", nullptr}}}) {
    SCOPED_TRACE("no next cursor ends the reading: " + metadata.dump());
    auto& fake = serve_pages({{"", Json{{"servers", servers(2, "a")}, {"metadata", metadata}}}});
    EXPECT_EQ(search("io.test").size(), 2u);
    EXPECT_EQ(fake.requests("/v0").size(), 1u);
  }
  {
    SCOPED_TRACE("a failing later page fails the search with nothing of the earlier pages");
    // The script has no page for the cursor "gone", so the second request gets an answer that
    // cannot be read as a page. The two servers already read are not returned as a partial result.
    serve_pages({{"", page(servers(2, "a"), "gone")}});
    EXPECT_EQ(failure([&] { search("io.test"); }).rfind("Failed to parse MCP registry: ", 0), 0u);
  }
}

TEST_F(McpRegistry, ServersOfOneNameMergeIntoVersions) {
  // Four entries share the name io.test/x, and io.test/y stands between them, so merging must work
  // for entries that are not neighbours.
  Json list = Json::array();
  list.push_back(entry("io.test/x", "1.0.0", {stdio_package("x")}));
  list.back()["server"]["title"] = "First";
  list.push_back(entry("io.test/y", "1.0.0"));
  list.push_back(entry("io.test/x", "1.0.0", {stdio_package("changed")}));  // same version: dropped whole
  list.push_back(entry("io.test/x", "0.9.0", {stdio_package("x", "npm", "0.9.0")}));
  // The title belongs to a later version, and must not replace the title of the first entry seen.
  list.back()["server"]["title"] = "Later";
  list.push_back(entry("io.test/x", "0.8.0"));
  serve_pages({{"", page(list)}});
  auto result = search("");
  ASSERT_EQ(names(result), (std::vector<std::string>{"io.test/x", "io.test/y"}));
  const auto& x = result[0];
  EXPECT_EQ(x.title, "First");
  // Four entries less the repeated 1.0.0 leave three versions, in the order they arrived. The
  // first 1.0.0 wins, so its package is still "x" and not "changed".
  ASSERT_EQ(x.versions.size(), 3u);
  EXPECT_EQ(x.versions[0].version, "1.0.0");
  EXPECT_EQ(x.versions[0].packages.at(0).identifier, "x");
  EXPECT_EQ(x.versions[1].version, "0.9.0");
  EXPECT_EQ(x.versions[1].packages.at(0).version, "0.9.0");
  EXPECT_EQ(x.versions[2].version, "0.8.0");
  // A version without packages is kept as a version and does not borrow packages from the others.
  EXPECT_TRUE(x.versions[2].packages.empty());
  EXPECT_EQ(result[1].versions.size(), 1u);
}

TEST(McpRegistryMatching, TransportFilters) {
  // Only the transports matter to the filter, so the servers have nothing else set.
  auto with = [](std::vector<std::string> transports) {
    McpRegistryServer s;
    for (auto& t : transports) {
      McpRegistryPackage p;
      p.transport = t;
      s.packages.push_back(p);
    }
    return s;
  };
  struct Case {
    std::vector<std::string> transports;
    bool local, remote;
  };
  // An empty transport counts as local. A server with both kinds passes both filters, while one
  // with no packages or with an unlisted transport such as websocket passes neither.
  const Case cases[] = {
      {{"stdio"}, true, false},        {{""}, true, false},       {{"sse"}, false, true},
      {{"streamable-http"}, false, true}, {{"stdio", "sse"}, true, true}, {{}, false, false},
      {{"websocket"}, false, false},
  };
  for (const auto& c : cases) {
    auto s = with(c.transports);
    EXPECT_EQ(matches_transport_filter(s, "local"), c.local) << ::testing::PrintToString(c.transports);
    EXPECT_EQ(matches_transport_filter(s, "remote"), c.remote) << ::testing::PrintToString(c.transports);
    EXPECT_TRUE(matches_transport_filter(s, "all"));
    EXPECT_TRUE(matches_transport_filter(s, "Remote"));  // compared exactly: an unknown filter passes all
  }
}

// Matching looks for the query as a piece of the text, after lower-casing both sides. The umlaut,
// Greek and Cyrillic cases need lower-casing beyond ASCII.
TEST(McpRegistryMatching, QueryMatchesLowerCasedNameTitleOrDescription) {
  McpRegistryServer s;
  s.name = "io.github.acme/Files";
  s.title = "ÄRGER Σ";
  s.description = "Прочитать файлы";
  // An empty query matches everything. The query is not trimmed: " files" fails because a slash,
  // not a space, stands before "Files" in the name.
  const std::pair<std::string, bool> cases[] = {
      {"", true},         {"files", true},  {"ACME", true},    {"ärger", true}, {"äRGER", true},
      {"σ", true},        {"ПРОЧИТАТЬ", true}, {"файлы", true}, {" files", false}, {"missing", false},
      {"io.github.acme/files", true},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(matches_query(s, query), expected) << query;
}

TEST_F(McpRegistry, NpmCountsComeInBatchesOfTwenty) {
  Json npm = Json::object();
  // Each count equals its package's number, so a count given to the wrong package would show: a44
  // must have 44.
  for (int i = 0; i < 45; ++i) npm["a" + std::to_string(i)] = {{"downloads", i}, {"package", "a" + std::to_string(i)}};
  // The delay keeps requests open long enough to overlap. Without it each could finish before the
  // next began, and the number in flight would say nothing.
  auto& fake = serve(Json{{"npm", npm}, {"npm_delay_ms", 150}});
  std::vector<std::string> wanted;
  for (int i = 0; i < 45; ++i) wanted.push_back("a" + std::to_string(i));
  auto counts = fetch_npm_downloads(client_, wanted);
  // The size is checked before the lookup below, because reading a missing key with [] would add
  // it with a zero.
  EXPECT_EQ(counts.size(), 45u);
  EXPECT_EQ(counts["a44"], 44u);
  EXPECT_EQ(fake.requests("/downloads").size(), 45u);
  // With 45 names the batches are 20, 20 and 5, so more than 20 open requests would mean that two
  // batches overlapped.
  EXPECT_LE(fake.max_npm_in_flight(), 20);
  EXPECT_GT(fake.max_npm_in_flight(), 1) << "a batch's requests are sent together";
}

// A failure is told apart from a zero: a failed package is absent from the result, and one that
// npm answers without a count is present with 0.
TEST_F(McpRegistry, NpmFailuresOnlyLeaveTheirPackageUncounted) {
  Json npm = Json::object();
  npm["@scope/ok"] = {{"downloads", 700}};
  npm["nodownloads"] = {{"package", "nodownloads"}};
  npm["broken"] = {{"raw", "<html>oops</html>"}, {"status", 500}};
  // A fractional number is not accepted as a count, and the package is left out like one whose
  // answer is not JSON.
  npm["huge"] = {{"downloads", 1.5}};
  // No registry pages are needed, since the counts are fetched directly. The name "missing" is
  // asked for below but has no entry in this script.
  serve_pages({}, npm);
  auto counts = fetch_npm_downloads(client_, {"@scope/ok", "nodownloads", "broken", "missing", "huge"});
  // Comparing the whole map also proves that "broken" and "huge" are absent. "missing" is there
  // with 0, so an unknown package does not count as a failure.
  EXPECT_EQ(counts, (std::map<std::string, std::uint64_t>{{"@scope/ok", 700}, {"missing", 0}, {"nodownloads", 0}}));
  auto sent = fake_->requests("/downloads");
  // A scoped name goes into the address as one path segment, so both its @ and its slash are
  // escaped.
  EXPECT_NE(std::find(sent.begin(), sent.end(), "/downloads/point/last-week/%40scope%2Fok"), sent.end());
}

TEST_F(McpRegistry, WeeklyDownloadsCountEachPackageOncePerServerAndRank) {
  Json list = Json::array();
  // "popular" lists the same npm package in three versions: counted once.
  list.push_back(entry("io.test/popular", "3.0.0", {stdio_package("pop")}));
  list.push_back(entry("io.test/popular", "2.0.0", {stdio_package("pop")}));
  // The oldest version adds a second package, so the server's sum has to gather packages over all
  // its versions, not just the first.
  list.push_back(entry("io.test/popular", "1.0.0", {stdio_package("pop"), stdio_package("pop-extra")}));
  list.push_back(entry("io.test/big", "1.0.0", {stdio_package("big")}));
  // A PyPI package of the same name as an npm package brings nothing and asks npm nothing.
  list.push_back(entry("io.test/python", "1.0.0", {stdio_package("big", "pypi")}));
  list.push_back(entry("io.test/quiet-one", "1.0.0"));
  list.push_back(entry("io.test/quiet-two", "1.0.0"));
  list.push_back(entry("io.test/quiet-two", "0.1.0"));
  list.push_back(entry("io.test/failing", "1.0.0", {stdio_package("fails")}));
  Json npm = Json::object();
  npm["pop"] = {{"downloads", 1000}};
  npm["pop-extra"] = {{"downloads", 5}};
  // Chosen to lie between 1000 and 1005: "big" would come first if "pop-extra" were not added to
  // the other server.
  npm["big"] = {{"downloads", 1004}};
  npm["fails"] = {{"raw", "x"}};
  auto& fake = serve_pages({{"", page(list)}}, npm);
  auto result = search("");
  // Servers are ranked by downloads first. Among those with zero, quiet-two leads because it has
  // two versions; python, quiet-one and failing have one each and stay in the order they arrived.
  ASSERT_EQ(names(result), (std::vector<std::string>{"io.test/popular", "io.test/big", "io.test/quiet-two",
                                                     "io.test/python", "io.test/quiet-one", "io.test/failing"}));
  // 1000 for pop and 5 for pop-extra. Counting pop once per version would give 3005.
  EXPECT_EQ(result[0].weekly_downloads, 1005u);
  EXPECT_EQ(result[1].weekly_downloads, 1004u);
  EXPECT_EQ(result[2].weekly_downloads, 0u);
  // Each distinct npm name is asked once.
  EXPECT_EQ(fake.requests("/downloads").size(), 4u);
}

// Ranking works on plain values, so the counts are handed in and no fake is started.
TEST(McpRegistryRanking, SumsSaturate) {
  std::vector<McpRegistryServer> list(1);
  McpRegistryServerVersion version;
  for (const char* name : {"a", "b"}) {
    McpRegistryPackage p;
    // The type has to be set, since only npm packages take part in the count.
    p.registry_type = "npm";
    p.identifier = name;
    version.packages.push_back(p);
  }
  list[0].versions.push_back(version);
  // The sum would pass the largest 64-bit value by 4 and wrap round to 3, putting the most
  // downloaded server near the bottom. It must stop at the maximum instead.
  rank_by_downloads(list, {{"a", UINT64_MAX - 1}, {"b", 5}});
  EXPECT_EQ(list[0].weekly_downloads, UINT64_MAX);
}

TEST_F(McpRegistry, BrowseReadsOnePageWithItsCursor) {
  // Two versions of one name: search would merge them into one server, but browse shows the page
  // as the registry gave it.
  Json first = Json::array({entry("io.test/b", "1"), entry("io.test/b", "2")});
  auto& fake = serve_pages({{"", page(first, "next page")}, {"next page", page(servers(1, "z"))}});
  auto [list, next] = mcp_registry_browse(client_, "");
  EXPECT_EQ(list.size(), 2u) << "no merge in browse";
  // The cursor comes back unescaped, so the caller can pass it on as it is. It is escaped only
  // when the address is built, as the last check shows.
  EXPECT_EQ(next, "next page");
  auto [second, last] = mcp_registry_browse(client_, "next page");
  EXPECT_EQ(names(second), std::vector<std::string>{"io.test/z0"});
  EXPECT_FALSE(last);
  // Asked without a path, the log holds the requests to both services. Only two registry pages are
  // in it, so browse does not ask npm, and its page size is 50 where search uses 100.
  EXPECT_EQ(fake.requests(), (std::vector<std::string>{"/v0/servers?limit=50", "/v0/servers?limit=50&cursor=next%20page"}));
}

TEST_F(McpRegistry, CommandsAnswerThroughTheDispatch) {
  // Declared before the App, so the temporary home outlives it.
  test::TempHome home;
  NullEventSink events;
  App app(events);
  // The addresses are set after the App was built, so they must be read when a command runs and
  // not when the App starts.
  serve_pages({{"", page(servers(1, "a"))}}, Json{{"a0", Json{{"downloads", 1234567}}}});

  // The upper-case query finds io.test/a0, and its stdio package passes the local filter.
  Reply searched = app.dispatcher().call_sync("mcp_registry_search", {{"query", "A0"}, {"transportFilter", "local"}});
  ASSERT_TRUE(searched.ok) << searched.text;
  auto list = parse_strict(searched.text);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["weekly_downloads"], 1234567);

  // An empty cursor asks for the first page.
  Reply browsed = app.dispatcher().call_sync("mcp_registry_browse", {{"cursor", ""}});
  ASSERT_TRUE(browsed.ok) << browsed.text;
  auto answer = parse_strict(browsed.text);
  ASSERT_TRUE(answer.is_array());
  // The answer is an array of two: the servers and the next cursor, which is null on the last
  // page.
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0].size(), 1u);
  EXPECT_TRUE(answer[1].is_null());

  Reply remote = app.dispatcher().call_sync("mcp_registry_search", {{"query", ""}, {"transportFilter", "remote"}});
  // The one server is local, so the remote filter leaves nothing. No match is an empty array, not
  // an error.
  EXPECT_EQ(remote.text, "[]");
}

// A port that accepts connections and never answers: a service that has stopped responding.
class SilentPort {
 public:
  // Nothing here calls accept(). Once the socket listens, the system completes connections by
  // itself, up to the backlog, so a client connects and then waits for an answer that does not
  // come.
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address has port 0, which asks the system for a free port, so parallel test runs
    // do not clash.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The order matters: the port is known only after bind(), and getsockname() writes it back
    // into addr for the line that reads it below.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(McpRegistry, ServicesThatStopAnsweringAreGivenUp) {
  // Short limits keep the test quick; each silent call has to run into one of them before it
  // fails.
  const RegistryTimeouts quick{std::chrono::milliseconds(300), std::chrono::milliseconds(300)};
  SilentPort silent;
  {
    ScopedEnv registry("KESTRUNE_MCP_REGISTRY_URL", silent.url());
    auto text = failure([&] { mcp_registry_search(client_, "", "all", quick); });
    // A service that gives no answer is reported as "fetch", whereas an answer that cannot be read
    // is reported as "parse".
    EXPECT_EQ(text.rfind("Failed to fetch MCP registry: ", 0), 0u) << text;
    EXPECT_EQ(failure([&] { mcp_registry_browse(client_, "", quick); }).rfind("Failed to fetch MCP registry: ", 0), 0u);
  }
  {
    serve_pages({{"", page(servers(2, "a"))}});
    // This must come after serve_pages(), which points npm at the fake; in the other order the
    // fake's address would replace this one. The registry keeps answering while npm is silent.
    ScopedEnv npm("KESTRUNE_NPM_API_URL", silent.url());
    auto list = mcp_registry_search(client_, "", "all", quick);
    ASSERT_EQ(list.size(), 2u) << "a silent npm leaves the counts out";
    // The search still succeeds: lost counts become zero, while a lost registry fails the whole
    // call as in the block above.
    EXPECT_EQ(list[0].weekly_downloads, 0u);
  }
  {
    // Here the test expects no connection at all, as nothing should listen on this port. The error
    // has the same prefix as a timeout, and search() runs with its default limits.
    ScopedEnv closed("KESTRUNE_MCP_REGISTRY_URL", "http://127.0.0.1:9");
    EXPECT_EQ(failure([&] { search(""); }).rfind("Failed to fetch MCP registry: ", 0), 0u);
  }
}

}  // namespace
}  // namespace kestrune
