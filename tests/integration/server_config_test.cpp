/*
 * Checks the server settings at two levels: ServerConfig read from and written to the file at
 * config_path(), and the server commands called through an App's dispatcher. The config tests
 * begin with a TempHome, which gives that path a folder of its own. Bad input is treated
 * differently at each level: load falls back to the defaults, while server_set_config answers with
 * an error. A new setting takes effect in the running App only if the file could be written. The
 * last test covers the log buffer's limit.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "lib/core/app.h"
#include "server/config.h"
#include "server/paths.h"
#include "server/state.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

using test::read_text;
using test::TempHome;
using test::write_text;

// The exact bytes save must produce for the defaults: fixed key order, two-space indent, an unset
// n_parallel written as null, and no newline at the end.
const char* const kDefaultFile =
    "{\n"
    "  \"port\": 1244,\n"
    "  \"n_gpu_layers\": 99,\n"
    "  \"ctx_size\": 32768,\n"
    "  \"flash_attention\": true,\n"
    "  \"n_parallel\": null,\n"
    "  \"cache_type_k\": \"q8_0\",\n"
    "  \"cache_type_v\": \"q8_0\"\n"
    "}";

TEST(ServerConfigLoad, MissingFileGivesDefaultsAndCreatesNothing) {
  TempHome home;
  ServerConfig c = ServerConfig::load();
  EXPECT_EQ(c, ServerConfig{});
  EXPECT_EQ(c.port, 1244);
  EXPECT_EQ(c.n_gpu_layers, 99);
  EXPECT_EQ(c.ctx_size, 32768u);
  EXPECT_TRUE(c.flash_attention);
  EXPECT_FALSE(c.n_parallel);
  EXPECT_EQ(c.cache_type_k, "q8_0");
  EXPECT_EQ(c.cache_type_v, "q8_0");
  EXPECT_FALSE(std::filesystem::exists(home.data_dir()));
}

TEST(ServerConfigLoad, FileContents) {
  ServerConfig port8080;
  port8080.port = 8080;
  ServerConfig parallel4;
  parallel4.n_parallel = 4;
  ServerConfig layersMinus1;
  layersMinus1.n_gpu_layers = -1;
  ServerConfig caches;
  // An empty cache type is a value in its own right and must not be replaced by the default.
  caches.cache_type_k = "";
  caches.cache_type_v = "f16";
  ServerConfig arrayForm;
  // The array form is positional in the order of the fields, and places left off the end keep
  // their defaults: [9000, 0] sets port and n_gpu_layers only.
  arrayForm.port = 9000;
  arrayForm.n_gpu_layers = 0;
  const ServerConfig defaults;

  struct Case {
    const char* text;
    ServerConfig expected;
  };
  // Loading is all or nothing: one bad value discards the whole file, so {"ctx_size": -1, "port":
  // 8080} gives port 1244 and not 8080. The numbers sit outside their types: 70000 is above 65535
  // and 2147483648 is one more than a signed 32-bit integer holds. Unknown keys are ignored, but a
  // repeated key is an error even with equal values, and so are an eighth array element, invalid
  // UTF-8 and a leading byte order mark.
  const Case cases[] = {
      {"", defaults},
      {"null", defaults},
      {"{}", defaults},
      {"  {\"port\": 8080}\n", port8080},
      {"{\"port\": \"8080\", \"ctx_size\": 1}", defaults},
      {"{\"port\": 70000, \"ctx_size\": 1}", defaults},
      {"{\"ctx_size\": -1, \"port\": 8080}", defaults},
      {"{\"ctx_size\": 4096.5, \"port\": 8080}", defaults},
      {"{\"n_gpu_layers\": 2147483648, \"port\": 8080}", defaults},
      {"{\"n_parallel\": null}", defaults},
      {"{\"n_parallel\": 4}", parallel4},
      {"{\"n_gpu_layers\": -1}", layersMinus1},
      {"{\"port\": 8080, \"unknown\": {\"deep\": [1, \"x\"]}}", port8080},
      {"{\"port\": 8080, \"port\": 8080}", defaults},
      {"{\"port\": 8080} trailing", defaults},
      {"{\"port\": 8080", defaults},
      {"{\"flash_attention\": null, \"port\": 8080}", defaults},
      {"{\"cache_type_k\": \"\", \"cache_type_v\": \"f16\"}", caches},
      {"[9000, 0]", arrayForm},
      {"[9000, 0, 32768, true, null, \"q8_0\", \"q8_0\", 1]", defaults},
      {"\"config\"", defaults},
      {"{\"port\": 8080, \"cache_type_k\": \"\xff\"}", defaults},
      {"\xEF\xBB\xBF{\"port\": 8080}", defaults},
  };
  for (const auto& c : cases) {
    // A fresh home for each case keeps one case's file from reaching the next.
    TempHome home;
    write_text(config_path(), c.text);
    EXPECT_EQ(ServerConfig::load(), c.expected) << c.text;
    EXPECT_EQ(read_text(config_path()), c.text) << "reading must not touch the file";
  }
}

TEST(ServerConfigSave, WritesTheExactTextAndReadsItBack) {
  TempHome home;
  // save returns an error that is empty on success, hence ASSERT_FALSE.
  ASSERT_FALSE(ServerConfig{}.save());
  EXPECT_EQ(read_text(config_path()), kDefaultFile);

  ServerConfig c;
  c.port = 8081;
  c.n_parallel = 2;
  c.cache_type_k = "f16";
  ASSERT_FALSE(c.save());
  EXPECT_EQ(read_text(config_path()),
            "{\n  \"port\": 8081,\n  \"n_gpu_layers\": 99,\n  \"ctx_size\": 32768,\n  \"flash_attention\": true,\n"
            "  \"n_parallel\": 2,\n  \"cache_type_k\": \"f16\",\n  \"cache_type_v\": \"q8_0\"\n}");
  EXPECT_EQ(ServerConfig::load(), c);
  // No temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(home.data_dir())) ++entries;
  EXPECT_EQ(entries, 1);
}

class ServerConfigCommands : public ::testing::Test {
 protected:
  // Goes through the dispatcher with JSON arguments, so argument checking and the reply's text
  // form are tested together with the command.
  Reply call(const std::string& name, const std::string& args = "{}") {
    return app_.dispatcher().call_sync(name, parse_strict(args));
  }
  // The order of these members matters: the home must exist before the App starts up in it, and
  // the App, which is given a reference to the sink, must be destroyed first.
  TempHome home_;
  NullEventSink events_;
  App app_{events_};
};

TEST_F(ServerConfigCommands, GetSetAndEndpoint) {
  EXPECT_EQ(call("server_get_config").text,
            R"({"port":1244,"n_gpu_layers":99,"ctx_size":32768,"flash_attention":true,"n_parallel":null,)"
            R"("cache_type_k":"q8_0","cache_type_v":"q8_0"})");
  EXPECT_EQ(call("server_get_endpoint").text, R"("http://localhost:1244")");
  EXPECT_EQ(call("server_get_logs").text, "[]");

  // Keys left out of the argument come back with their default values below, and the unknown key
  // "extra" is accepted and dropped.
  Reply set = call("server_set_config", R"({"config":{"port":8080,"n_parallel":3,"extra":1}})");
  ASSERT_TRUE(set.ok) << set.text;
  EXPECT_EQ(set.text, "null");
  EXPECT_EQ(call("server_get_endpoint").text, R"("http://localhost:8080")");
  EXPECT_EQ(call("server_get_config").text,
            R"({"port":8080,"n_gpu_layers":99,"ctx_size":32768,"flash_attention":true,"n_parallel":3,)"
            R"("cache_type_k":"q8_0","cache_type_v":"q8_0"})");

  // The file is never re-read during a run.
  write_text(config_path(), R"({"port": 1})");
  EXPECT_EQ(call("server_get_endpoint").text, R"("http://localhost:8080")");
}

TEST_F(ServerConfigCommands, BadConfigArgumentsAreRejectedAndChangeNothing) {
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"{}", "invalid args `config` for command `server_set_config`: command server_set_config missing required key config"},
      {R"({"config":"x"})",
       "invalid args `config` for command `server_set_config`: invalid type: string \"x\", expected struct ServerConfig"},
      {R"({"config":null})",
       "invalid args `config` for command `server_set_config`: invalid type: null, expected struct ServerConfig"},
      {R"({"config":{"port":70000}})",
       "invalid args `config` for command `server_set_config`: invalid value: integer `70000`, expected u16"},
      {R"({"config":{"flash_attention":"yes"}})",
       "invalid args `config` for command `server_set_config`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    Reply r = call("server_set_config", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, c.error);
  }
  // The App does not create the config file at start-up, so its absence shows that the bad
  // arguments were refused before any save.
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  EXPECT_EQ(call("server_get_endpoint").text, R"("http://localhost:1244")");
}

TEST_F(ServerConfigCommands, FailedWriteKeepsFileAndMemory) {
  // Puts a known value in both the file and memory, so that the failed call below has something to
  // leave unchanged.
  ASSERT_TRUE(call("server_set_config", R"({"config":{"port":2000}})").ok);
  const std::string before = read_text(config_path());
  ::chmod(home_.data_dir().c_str(), 0555);
  if (::access(home_.data_dir().c_str(), W_OK) == 0) {
    // root ignores folder modes: make the file's place unusable instead.
    ::chmod(home_.data_dir().c_str(), 0755);
    std::filesystem::remove(config_path());
    // A folder in the file's place can be neither opened for writing nor replaced by renaming a
    // file onto it, even by root.
    std::filesystem::create_directory(config_path());
  }
  Reply r = call("server_set_config", R"({"config":{"port":3000}})");
  EXPECT_FALSE(r.ok);
  // Only the common part of the text is checked, because the two ways of making the write fail
  // give different system errors.
  EXPECT_NE(r.text.find("(os error "), std::string::npos) << r.text;
  // Still 2000: the value in memory may change only after the write has succeeded.
  EXPECT_EQ(call("server_get_endpoint").text, R"("http://localhost:2000")");
  ::chmod(home_.data_dir().c_str(), 0755);
  // In the root variant the path is now a folder, and there is no text to compare.
  if (std::filesystem::is_regular_file(config_path())) {
    EXPECT_EQ(read_text(config_path()), before);
  }
}

TEST(ServerStateTest, LogBufferKeepsTheLast2000Lines) {
  LogBuffer logs;
  for (int i = 0; i < 2500; ++i) logs.append("line " + std::to_string(i));
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2000u);
  EXPECT_EQ(lines.front(), "line 500");
  EXPECT_EQ(lines.back(), "line 2499");
}

}  // namespace
}  // namespace kestrune
