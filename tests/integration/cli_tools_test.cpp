#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "lib/core/app.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"
#include "sysinfo/cli_tools.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class CliTools : public ::testing::Test {
 protected:
  Reply call(const std::string& name, const Json& args) { return app_.dispatcher().call_sync(name, args); }
  // Runs a setup that must succeed and answers its result.
  Json setup(const std::string& name, const Json& request) {
    Reply r = call(name, Json{{"request", request}});
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    return r.ok ? parse_strict(r.text) : Json();
  }
  std::string setup_error(const std::string& name, const Json& request) {
    Reply r = call(name, Json{{"request", request}});
    EXPECT_FALSE(r.ok) << name << " answered " << r.text;
    return r.text;
  }
  fs::path home() const { return home_.path(); }

  test::TempHome home_;
  NullEventSink events_;
  App app_{events_};
};

TEST_F(CliTools, DetectionReportsTheFourToolsInOrder) {
  test::FakeTools tools(home() / "bin");
  // Only aider is found; opencode's lookup prints nothing, cursor's fails, continue's prints blanks only.
  tools.add("which",
            "case \"$1\" in aider) echo '  /opt/tools/aider  ';; opencode) exit 0;; continue) echo '   ';; "
            "*) exit 1;; esac");
  Reply r = call("detect_cli_tools", Json::object());
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text,
            R"([{"name":"opencode","installed":false,"path":null},)"
            R"({"name":"aider","installed":true,"path":"/opt/tools/aider"},)"
            R"({"name":"cursor","installed":false,"path":null},)"
            R"({"name":"continue","installed":false,"path":null}])");

  // The real `which` over a search path that holds only an aider program.
  fs::remove(tools.dir() / "which");
  fs::create_symlink("/usr/bin/which", tools.dir() / "which");
  tools.add("aider", "exit 0");
  ::setenv("PATH", tools.dir().c_str(), 1);
  Json found = parse_strict(call("detect_cli_tools", Json::object()).text);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[1], (Json{{"name", "aider"}, {"installed", true}, {"path", (tools.dir() / "aider").string()}}));
  for (int i : {0, 2, 3}) EXPECT_EQ(found[i]["installed"], false) << found[i];

  // No `which` at all: nothing is installed, and that is no error.
  ::setenv("PATH", (home() / "empty").c_str(), 1);
  Json none = parse_strict(call("detect_cli_tools", Json::object()).text);
  for (const auto& entry : none) EXPECT_EQ(entry["installed"], false);
}

TEST_F(CliTools, AiderMergesItsThreeKeys) {
  const std::string ours =
      "openai-api-base: http://localhost:8080/v1\nopenai-api-key: rizavudo\nmodel: openai/Qwen3-8B-Q4_K_M\n";
  struct Case {
    const char* what;
    const char* before;  // nullptr: no file
    std::string after;
  };
  const Case cases[] = {
      {"new file", nullptr, ours},
      {"empty file", "", ours},
      {"indented model line among other settings",
       "dark-mode: true\n  model: gpt-4\nauto-commits: false",
       "dark-mode: true\nmodel: openai/Qwen3-8B-Q4_K_M\nauto-commits: false\n"
       "openai-api-base: http://localhost:8080/v1\nopenai-api-key: rizavudo\n"},
      {"CRLF lines, only the first of two keys replaced",
       "openai-api-key: secret\r\nmodel: a\r\nmodel: b\r\n",
       "openai-api-key: rizavudo\nmodel: openai/Qwen3-8B-Q4_K_M\nmodel: b\nopenai-api-base: http://localhost:8080/v1\n"},
      {"blank lines and comments kept", "# mine\n\nopenai-api-base: x\n",
       "# mine\n\nopenai-api-base: http://localhost:8080/v1\nopenai-api-key: rizavudo\nmodel: openai/Qwen3-8B-Q4_K_M\n"},
  };
  const fs::path file = home() / ".aider.conf.yml";
  for (const auto& c : cases) {
    fs::remove(file);
    if (c.before) test::write_text(file, c.before);
    // A trailing "/" on the endpoint makes no difference.
    Json result = setup("setup_aider", Json{{"endpoint", "http://localhost:8080/"}, {"model", "Qwen3-8B-Q4_K_M"}});
    EXPECT_EQ(result, (Json{{"path", file.string()}, {"backup_path", nullptr}})) << c.what;
    EXPECT_EQ(test::read_text(file), c.after) << c.what;
  }
}

TEST_F(CliTools, AiderWritesThroughALinkAndKeepsThePermissions) {
  const fs::path target = home() / "dotfiles" / "aider.yml";
  test::write_text(target, "model: old\n");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("dotfiles/aider.yml", home() / ".aider.conf.yml");

  setup("setup_aider", Json{{"endpoint", "http://localhost:1244"}, {"model", "m"}});
  EXPECT_TRUE(fs::is_symlink(home() / ".aider.conf.yml"));
  EXPECT_EQ(test::read_text(target),
            "model: openai/m\nopenai-api-base: http://localhost:1244/v1\nopenai-api-key: rizavudo\n");
  EXPECT_EQ(mode_of(target), 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(home() / "dotfiles"), fs::directory_iterator()), 1);
}

TEST_F(CliTools, AiderRefusesAFileItCannotRead) {
  const fs::path file = home() / ".aider.conf.yml";
  test::write_text(file, "model: \xff\xfe\n");
  EXPECT_EQ(setup_error("setup_aider", Json{{"endpoint", "http://x"}, {"model", "m"}}),
            "Failed to read existing config: stream did not contain valid UTF-8");
  EXPECT_EQ(test::read_text(file), "model: \xff\xfe\n");

  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(setup_error("setup_aider", Json{{"endpoint", "http://x"}, {"model", "m"}}).rfind("Failed to read existing config: ", 0),
            0u);
}

TEST_F(CliTools, YamlValuesAreQuotedWhereTheyWouldChangeTheirMeaning) {
  const std::pair<std::string, std::string> cases[] = {
      {"Qwen3-8B-Q4_K_M", "Qwen3-8B-Q4_K_M"},
      {"openai/hf.co/org/repo:Q4_K_M", "openai/hf.co/org/repo:Q4_K_M"},
      {"http://localhost:8080/v1", "http://localhost:8080/v1"},
      {"my: model", "\"my: model\""},
      {"model #2", "\"model #2\""},
      {"ends:", "\"ends:\""},
      {"*star", "\"*star\""},
      {"[list]", "\"[list]\""},
      {" padded ", "\" padded \""},
      {"", "\"\""},
      {"say \"hi\"\\now", "say \"hi\"\\now"},
      {"#x \"q\" \\", "\"#x \\\"q\\\" \\\\\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"true", "\"true\""},
      {"null", "\"null\""},
      {"8080", "\"8080\""},
      {"1.5e3", "\"1.5e3\""},
      {"8b-model", "8b-model"},
  };
  for (const auto& [value, yaml] : cases) EXPECT_EQ(yaml_scalar(value), yaml) << value;

  setup("setup_continue", Json{{"endpoint", "http://localhost:8080"}, {"model", "my: model #1"}});
  EXPECT_NE(test::read_text(home() / ".continue" / "config.yaml").find("  - name: \"my: model #1\"\n"), std::string::npos);
  setup("setup_aider", Json{{"endpoint", "http://localhost:8080"}, {"model", "a: b"}});
  EXPECT_NE(test::read_text(home() / ".aider.conf.yml").find("\nmodel: \"openai/a: b\"\n"), std::string::npos);
}

TEST_F(CliTools, ContinueIsReplacedWholeAndThePreviousFileKept) {
  const fs::path file = home() / ".continue" / "config.yaml";
  auto expected = [](const std::string& model) {
    return "name: Kestrune\nversion: 0.0.1\nschema: v1\n\nmodels:\n  - name: " + model +
           "\n    provider: openai-compatible\n    model: " + model + "\n    apiBase: http://localhost:8080\n";
  };
  Json first = setup("setup_continue", Json{{"endpoint", "http://localhost:8080//"}, {"model", "first"}});
  EXPECT_EQ(first, (Json{{"path", file.string()}, {"backup_path", nullptr}}));
  EXPECT_EQ(test::read_text(file), expected("first"));

  test::write_text(file, "my own settings\n");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  Json second = setup("setup_continue", Json{{"endpoint", "http://localhost:8080"}, {"model", "second"}});
  EXPECT_EQ(second["backup_path"], file.string() + ".bak");
  EXPECT_EQ(test::read_text(file), expected("second"));
  EXPECT_EQ(test::read_text(file.string() + ".bak"), "my own settings\n");
  EXPECT_EQ(mode_of(file), 0600u);

  // The same setup again changes nothing, so the kept file stays the user's.
  EXPECT_EQ(setup("setup_continue", Json{{"endpoint", "http://localhost:8080"}, {"model", "second"}})["backup_path"],
            nullptr);
  EXPECT_EQ(test::read_text(file.string() + ".bak"), "my own settings\n");

  // A folder where the folder should be: the creation fails.
  fs::remove_all(home() / ".continue");
  test::write_text(home() / ".continue", "a file");
  EXPECT_EQ(setup_error("setup_continue", Json{{"endpoint", "e"}, {"model", "m"}}).rfind("Failed to create directory: ", 0),
            0u);
}

const std::string kOpencodeNew = R"({
  "$schema": "https://opencode.ai/config.json",
  "model": "kestrune/hf.co/unsloth/Qwen3-8B-GGUF:Q4_K_M",
  "provider": {
    "kestrune": {
      "models": {
        "hf.co/unsloth/Qwen3-8B-GGUF:Q4_K_M": {
          "name": "Q4_K_M",
          "tool_call": true
        }
      },
      "name": "Kestrune",
      "npm": "@ai-sdk/openai-compatible",
      "options": {
        "baseURL": "http://localhost:8080/v1"
      }
    }
  }
})";

TEST_F(CliTools, OpencodeWritesAndMergesItsProvider) {
  const fs::path file = home() / ".config" / "opencode" / "opencode.json";
  const Json request{{"endpoint", "http://localhost:8080/"},
                     {"model", "hf.co/unsloth/Qwen3-8B-GGUF:Q4_K_M"},
                     {"scope", "global"},
                     {"project_path", nullptr}};
  EXPECT_EQ(setup("setup_opencode", request), (Json{{"path", file.string()}, {"backup_path", nullptr}}));
  EXPECT_EQ(test::read_text(file), kOpencodeNew);

  // Another provider and the user's own schema address stay; a second model replaces the kestrune entry.
  test::write_text(file, R"({"theme":"dark","$schema":"mine","provider":{"other":{"name":"Other"},"kestrune":{"old":1}}})");
  Json second = request;
  second["model"] = "llama3";
  setup("setup_opencode", second);
  Json merged = parse_strict(test::read_text(file));
  EXPECT_EQ(merged, (Json{{"$schema", "mine"},
                          {"theme", "dark"},
                          {"model", "kestrune/llama3"},
                          {"provider",
                           {{"other", {{"name", "Other"}}},
                            {"kestrune",
                             {{"models", {{"llama3", {{"name", "llama3"}, {"tool_call", true}}}}},
                              {"name", "Kestrune"},
                              {"npm", "@ai-sdk/openai-compatible"},
                              {"options", {{"baseURL", "http://localhost:8080/v1"}}}}}}}}));
  EXPECT_EQ(test::read_text(file).rfind("{\n  \"$schema\": \"mine\",\n  \"model\"", 0), 0u) << "keys in byte order";

  // A provider that is not an object is left as it is.
  test::write_text(file, R"({"provider":"none"})");
  setup("setup_opencode", second);
  EXPECT_EQ(parse_strict(test::read_text(file)), (Json{{"provider", "none"}, {"model", "kestrune/llama3"}}));
}

TEST_F(CliTools, OpencodeNeverLosesAnExistingFile) {
  const fs::path file = home() / ".config" / "opencode" / "opencode.json";
  const Json request{{"endpoint", "http://localhost:8080"}, {"model", "hf.co/unsloth/Qwen3-8B-GGUF:Q4_K_M"},
                     {"scope", "global"}};

  test::write_text(file, "[]");
  EXPECT_EQ(setup_error("setup_opencode", request), "Existing config is not a JSON object: " + file.string());
  EXPECT_EQ(test::read_text(file), "[]");

  test::write_text(file, "{ not json, // with a comment\n");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  Json result = setup("setup_opencode", request);
  EXPECT_EQ(result["backup_path"], file.string() + ".bak");
  EXPECT_EQ(test::read_text(file.string() + ".bak"), "{ not json, // with a comment\n");
  EXPECT_EQ(test::read_text(file), kOpencodeNew);
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(CliTools, OpencodeProjectScope) {
  const fs::path project = home() / "work" / "app";
  for (const Json& path : {Json(nullptr), Json("")}) {
    Json request{{"endpoint", "http://localhost:8080"}, {"model", "m"}, {"scope", "project"}, {"project_path", path}};
    EXPECT_EQ(setup_error("setup_opencode", request), "Project path required for project scope");
  }
  EXPECT_EQ(setup_error("setup_opencode", Json{{"endpoint", "e"}, {"model", "m"}, {"scope", "project"}}),
            "Project path required for project scope");
  EXPECT_FALSE(fs::exists(home() / ".config"));

  Json result = setup("setup_opencode", Json{{"endpoint", "http://localhost:8080"},
                                             {"model", "m"},
                                             {"scope", "project"},
                                             {"project_path", project.string()}});
  EXPECT_EQ(result["path"], (project / "opencode.json").string());
  EXPECT_TRUE(fs::exists(project / "opencode.json"));
  EXPECT_FALSE(fs::exists(home() / ".config"));
}

TEST(OpencodeModelId, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"hf.co/unsloth/Qwen3-8B-GGUF:Q4_K_M", "Q4_K_M"},
      {"hf.co/unsloth/Qwen3-8B-GGUF", "Qwen3-8B-GGUF"},
      {"hf.co/", ""},
      {"Qwen3-8B-Q4_K_M", "Qwen3-8B-Q4_K_M"},
      {"llama3:8b", "8b"},
      {"ends-in-colon:", "ends-in-colon:"},
      {"hf.co/org/repo:", "repo:"},
      {"HF.CO/org/repo", "HF.CO/org/repo"},
  };
  for (const auto& [model, id] : cases) EXPECT_EQ(opencode_model_id(model), id) << model;
}

TEST_F(CliTools, RequestForms) {
  // The array form, in field order.
  EXPECT_EQ(setup("setup_aider", Json::array({"http://localhost:8080", "m"}))["path"],
            (home() / ".aider.conf.yml").string());
  EXPECT_EQ(setup("setup_opencode", Json::array({"http://localhost:8080", "m", "global"}))["path"],
            (home() / ".config" / "opencode" / "opencode.json").string());
  EXPECT_EQ(setup_error("setup_opencode", Json::array({"e", "m", "project", nullptr})),
            "Project path required for project scope");
  // Keys that are not fields are ignored.
  setup("setup_continue", Json{{"endpoint", "e"}, {"model", "m"}, {"extra", 1}});

  const std::tuple<const char*, Json, const char*> errors[] = {
      {"setup_aider", Json{{"model", "m"}}, "missing field `endpoint`"},
      {"setup_continue", Json{{"endpoint", "e"}}, "missing field `model`"},
      {"setup_opencode", Json{{"endpoint", "e"}, {"model", "m"}}, "missing field `scope`"},
      {"setup_aider", Json{{"endpoint", 5}, {"model", "m"}}, "invalid type: integer `5`, expected a string"},
      {"setup_opencode", Json{{"endpoint", "e"}, {"model", "m"}, {"scope", "g"}, {"project_path", true}},
       "invalid type: boolean `true`, expected a string"},
      {"setup_aider", Json::array({"e"}), "invalid length 1, expected struct AiderSetupRequest with 2 elements"},
      {"setup_continue", Json::array({"e", "m", "x"}),
       "invalid length 3, expected struct ContinueSetupRequest with 2 elements"},
      {"setup_opencode", Json("text"), "invalid type: string \"text\", expected struct OpenCodeSetupRequest"},
      {"setup_aider", Json(nullptr), "invalid type: null, expected struct AiderSetupRequest"},
  };
  for (const auto& [command, request, cause] : errors) {
    EXPECT_EQ(setup_error(command, request), std::string("invalid args `request` for command `") + command + "`: " + cause)
        << request;
  }
  EXPECT_FALSE(fs::exists(home() / ".continue" / "config.yaml.bak"));
}

}  // namespace
}  // namespace kestrune
