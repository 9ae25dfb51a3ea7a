/*
 * Checks the stored list of MCP servers through the commands an App dispatches and through
 * McpState directly. A test that needs a certain file writes it into a fresh TempHome before
 * building either, so that building finds it instead of creating an empty list. Commands then load
 * the file, some change and save it, and the tests compare reply texts and the file's bytes. A
 * successful reply is JSON, a failed one bare error text. The last test shares one McpState among
 * threads.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

#include "lib/core/app.h"
#include "mcp/state.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

using test::read_text;
using test::TempHome;
using test::write_text;

// Compared byte for byte: two-space indent and no newline at the end.
const char* const kEmptyFile = "{\n  \"servers\": []\n}";

std::filesystem::path list_file(const TempHome& home) { return home.data_dir() / "mcp_servers.json"; }

// The mask drops the file type, so a regular file's 0100600 gives 0600. `st` starts zeroed: a
// failed stat gives 0, which does not pass for 0600.
mode_t file_mode(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

Json parse(const Reply& reply) { return Json::parse(reply.text); }

TEST(McpServerList, FirstStartWritesAnEmptyListPrivately) {
  TempHome home;
  NullEventSink events;
  App app(events);
  EXPECT_EQ(read_text(list_file(home)), kEmptyFile);
  EXPECT_EQ(file_mode(list_file(home)), 0600u);
  auto reply = app.dispatcher().call_sync("list_mcp_servers", Json::object());
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "[]");
}

// Building the state only fills in a missing file. Broken text stays as it is, so a damaged list
// is not replaced by an empty one.
TEST(McpServerList, AnExistingFileIsLeftAsItIs) {
  TempHome home;
  write_text(list_file(home), "not json");
  McpState state(home.data_dir());
  EXPECT_EQ(read_text(list_file(home)), "not json");
}

// `env` and `enabled` may be left out but not given as null: a default stands in for an absent key
// only. Unknown keys pass, at the top and in an entry, while a repeated `id` is refused.
TEST(McpServerList, FileStrictness) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // a piece of the error text; null when the list reads
    std::size_t count = 0;
  };
  const Case cases[] = {
      {"empty list", R"({"servers": []})", nullptr, 0},
      {"full entry",
       R"({"servers": [{"id": "a", "name": "A", "command": "c", "args": ["x"], "env": {"K": "V"}, "enabled": true}]})",
       nullptr, 1},
      {"env and enabled left out", R"({"servers": [{"id": "a", "name": "A", "command": "c", "args": []}]})", nullptr,
       1},
      {"unknown keys", R"({"servers": [{"id": "a", "name": "A", "command": "c", "args": [], "x": {"y": 1}}], "z": 2})",
       nullptr, 1},
      {"missing command", R"({"servers": [{"id": "a", "name": "A", "args": []}]})", "missing field `command`"},
      {"missing args", R"({"servers": [{"id": "a", "name": "A", "command": "c"}]})", "missing field `args`"},
      {"null env", R"({"servers": [{"id": "a", "name": "A", "command": "c", "args": [], "env": null}]})",
       "invalid type: null, expected a map"},
      {"null enabled", R"({"servers": [{"id": "a", "name": "A", "command": "c", "args": [], "enabled": null}]})",
       "invalid type: null, expected a boolean"},
      {"number in args", R"({"servers": [{"id": "a", "name": "A", "command": "c", "args": [1]}]})",
       "invalid type: integer `1`, expected a string"},
      {"number in env", R"({"servers": [{"id": "a", "name": "A", "command": "c", "args": [], "env": {"K": 1}}]})",
       "invalid type: integer `1`"},
      {"null id", R"({"servers": [{"id": null, "name": "A", "command": "c", "args": []}]})", "invalid type: null"},
      {"key given twice", R"({"servers": [{"id": "a", "id": "b", "name": "A", "command": "c", "args": []}]})",
       "duplicate field `id`"},
      {"second entry faulty",
       R"({"servers": [{"id": "a", "name": "A", "command": "c", "args": []}, {"id": "b", "name": "B", "args": []}]})",
       "servers[1]"},
      {"missing servers", "{}", "missing field `servers`"},
      {"null servers", R"({"servers": null})", "invalid type: null, expected a sequence"},
      {"list at the top", "[]", "invalid type: sequence"},
      {"empty file", "", "syntax error"},
      {"not JSON", "{\n  \"servers\": [,]\n}", "line 2"},
      {"trailing text", R"({"servers": []} x)", "syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    write_text(list_file(home), c.text);
    McpState state(home.data_dir());
    if (c.error) {
      try {
        state.load_config();
        // Reached only when a faulty list loaded without an exception.
        ADD_FAILURE() << "read";
      } catch (const McpError& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
    } else {
      EXPECT_EQ(state.load_config().size(), c.count);
    }
  }
}

TEST(McpServerList, DefaultsAreWrittenAndUnknownKeysDropAtTheNextSave) {
  TempHome home;
  write_text(list_file(home), R"({"servers": [{"id": "a", "name": "A", "command": "c", "args": [], "x": 1}]})");
  NullEventSink events;
  App app(events);
  auto listed = parse(app.dispatcher().call_sync("list_mcp_servers", Json::object()));
  // `running`, `tools` and `error` are added for the reply and not stored, as the file text below
  // shows. Both sides are parsed, so key order plays no part.
  EXPECT_EQ(listed, Json::parse(R"([{"id": "a", "name": "A", "command": "c", "args": [], "env": {}, "enabled": false,
                                     "running": false, "tools": [], "error": null}])"));
  // Removing an id that no entry has succeeds and still saves, which gets the file rewritten
  // without touching an entry.
  auto removed = app.dispatcher().call_sync("remove_mcp_server", {{"id", "nobody"}});
  ASSERT_TRUE(removed.ok) << removed.text;
  // An `enabled` missing from the file is written as false, whereas a server added by command
  // starts as true.
  EXPECT_EQ(read_text(list_file(home)),
            "{\n  \"servers\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"A\",\n      \"command\": \"c\",\n"
            "      \"args\": [],\n      \"env\": {},\n      \"enabled\": false\n    }\n  ]\n}");
}

TEST(McpServerList, AFaultyFileFailsEveryLoadingCommandAndIsNotRepaired) {
  TempHome home;
  const std::string text = R"({"servers": [{"id": "a", "name": "A", "args": []}]})";
  write_text(list_file(home), text);
  NullEventSink events;
  App app(events);
  // The arguments are well formed and "a" is the faulty entry's own id, so the error can only come
  // from loading the list.
  const std::pair<const char*, Json> calls[] = {
      {"list_mcp_servers", Json::object()},
      {"add_mcp_server", {{"name", "n"}, {"command", "c"}, {"args", Json::array()}, {"env", Json::object()}}},
      {"remove_mcp_server", {{"id", "a"}}},
      {"start_mcp_server", {{"id", "a"}}},
      {"call_mcp_tool", {{"id", "a"}, {"toolName", "t"}, {"arguments", nullptr}}},
  };
  for (const auto& [name, args] : calls) {
    auto reply = app.dispatcher().call_sync(name, args);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.text, "servers[0]: missing field `command`") << name;
  }
  // Adding and removing would end in a save; the unchanged text shows that neither got that far.
  EXPECT_EQ(read_text(list_file(home)), text);

  // The list is created when the state is built, not when a command loads it, so a file that
  // vanishes under a running app is an error.
  std::filesystem::remove(list_file(home));
  auto reply = app.dispatcher().call_sync("list_mcp_servers", Json::object());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "No such file or directory (os error 2)");
}

TEST(McpServerList, AddUpdateRemove) {
  TempHome home;
  NullEventSink events;
  App app(events);
  auto& d = app.dispatcher();
  // An empty name and command are accepted, and `enabled` is not passed: the add sets it.
  auto added = d.call_sync("add_mcp_server", {{"name", ""}, {"command", ""}, {"args", {"-y", "pkg"}},
                                              {"env", {{"TOKEN", "secret"}}}});
  ASSERT_TRUE(added.ok) << added.text;
  auto entry = parse(added);
  std::string id = entry["id"];
  // A version 4 UUID has 36 characters in text form. Its version digit follows 8 + 1 + 4 + 1 = 14
  // others, hence index 14.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(added.text, R"({"id":")" + id + R"(","name":"","command":"","args":["-y","pkg"],"env":{"TOKEN":"secret"},"enabled":true})");
  EXPECT_EQ(file_mode(list_file(home)), 0600u);

  // Empty values are spelled out because a bare `{}` would become a JSON null, not an empty array
  // or object.
  auto second = parse(d.call_sync("add_mcp_server", {{"name", "B"}, {"command", "b"}, {"args", Json::array()},
                                                     {"env", Json::object()}}));
  // The entry is changed where it stands, so it stays first in the list; the reply is null, not
  // the entry.
  auto updated = d.call_sync("update_mcp_server", {{"id", id}, {"name", "A2"}, {"command", "a2"}, {"args", {"z"}},
                                                   {"env", Json::object()}, {"enabled", false}});
  ASSERT_TRUE(updated.ok) << updated.text;
  EXPECT_EQ(updated.text, "null");
  auto listed = parse(d.call_sync("list_mcp_servers", Json::object()));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "A2");
  EXPECT_EQ(listed[0]["args"], Json::array({"z"}));
  EXPECT_EQ(listed[0]["enabled"], false);
  EXPECT_EQ(listed[1]["id"], second["id"]);

  const std::string before = read_text(list_file(home));
  // Unlike a removal, an update of an unknown id fails, and the file keeps its bytes.
  auto missing = d.call_sync("update_mcp_server", {{"id", id + "x"}, {"name", "n"}, {"command", "c"},
                                                   {"args", Json::array()}, {"env", Json::object()}, {"enabled", true}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "Server not found");
  EXPECT_EQ(read_text(list_file(home)), before);

  auto removed = d.call_sync("remove_mcp_server", {{"id", id}});
  ASSERT_TRUE(removed.ok) << removed.text;
  listed = parse(d.call_sync("list_mcp_servers", Json::object()));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], second["id"]);
}

// A file may hold an id twice. An update changes just the first match, a removal takes them all,
// so of three entries only "b" is left.
TEST(McpServerList, SameIdTwice) {
  TempHome home;
  write_text(list_file(home), R"({"servers": [{"id": "a", "name": "1", "command": "c", "args": []},
                                               {"id": "a", "name": "2", "command": "c", "args": []},
                                               {"id": "b", "name": "3", "command": "c", "args": []}]})");
  NullEventSink events;
  App app(events);
  auto& d = app.dispatcher();
  ASSERT_TRUE(d.call_sync("update_mcp_server", {{"id", "a"}, {"name", "new"}, {"command", "c"}, {"args", Json::array()},
                                                {"env", Json::object()}, {"enabled", true}})
                  .ok);
  auto listed = parse(d.call_sync("list_mcp_servers", Json::object()));
  EXPECT_EQ(listed[0]["name"], "new");
  EXPECT_EQ(listed[1]["name"], "2");
  ASSERT_TRUE(d.call_sync("remove_mcp_server", {{"id", "a"}}).ok);
  listed = parse(d.call_sync("list_mcp_servers", Json::object()));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], "b");
}

TEST(McpServerList, NulBytesAndBadVariableNamesAreRefused) {
  TempHome home;
  NullEventSink events;
  App app(events);
  auto& d = app.dispatcher();
  // The length is needed: built from the literal alone, the string would stop at the NUL and hold
  // just "a".
  const std::string nul("a\0b", 3);
  struct Case {
    Json args;
    const char* error;
  };
  // Arguments are numbered from 1, so the bad one after "ok" is argument 2. A name with "=" cannot
  // be told apart in an environment of NAME=value strings: A=B with the value v would read back as
  // A with the value B=v.
  const Case cases[] = {
      {{{"name", "n"}, {"command", nul}, {"args", Json::array()}, {"env", Json::object()}},
       "The command contains a NUL byte"},
      {{{"name", "n"}, {"command", "c"}, {"args", {"ok", nul}}, {"env", Json::object()}},
       "Argument 2 contains a NUL byte"},
      {{{"name", "n"}, {"command", "c"}, {"args", Json::array()}, {"env", {{"K", nul}}}},
       "The environment variable K contains a NUL byte"},
      {{{"name", "n"}, {"command", "c"}, {"args", Json::array()}, {"env", {{"A=B", "v"}}}},
       "The environment variable name A=B contains \"=\""},
      {{{"name", "n"}, {"command", "c"}, {"args", Json::array()}, {"env", {{"", "v"}}}},
       "An environment variable has an empty name"},
  };
  for (const auto& c : cases) {
    auto reply = d.call_sync("add_mcp_server", c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, c.error);
  }
  // A refused add saves nothing: this is still the file the App created.
  EXPECT_EQ(read_text(list_file(home)), kEmptyFile);

  auto added = parse(d.call_sync("add_mcp_server", {{"name", "n"}, {"command", "c"}, {"args", Json::array()},
                                                    {"env", Json::object()}}));
  auto reply = d.call_sync("update_mcp_server", {{"id", added["id"]}, {"name", "n"}, {"command", "c"},
                                                 {"args", {nul}}, {"env", Json::object()}, {"enabled", true}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "Argument 1 contains a NUL byte");
}

TEST(McpServerList, ConcurrentChangesAreNeverLost) {
  TempHome home;
  McpState state(home.data_dir());
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop goes on changing it; `state` is shared by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&state, t] {
      for (int i = 0; i < kEach; ++i) {
        state.add_server_internal("s" + std::to_string(t) + "-" + std::to_string(i), "c", {}, {});
      }
    });
  }
  for (auto& t : threads) t.join();
  // Eight threads adding ten each give 80. If two adds loaded the same list and each saved its own
  // copy, one entry would be lost and the count would fall short.
  EXPECT_EQ(state.load_config().size(), static_cast<std::size_t>(kThreads * kEach));
  // Anything else in the folder, such as a temporary file left by a save, fails the test.
  for (const auto& entry : std::filesystem::directory_iterator(home.data_dir())) {
    EXPECT_EQ(entry.path().filename(), "mcp_servers.json");
  }
}

}  // namespace
}  // namespace kestrune
