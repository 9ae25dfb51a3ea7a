/*
 * Drives the tool detection and setup commands through the application's own dispatcher and checks
 * both the answers and the bytes left on disk. The fixture gives the tests a temporary home folder
 * and an `App`; `setup` and `setup_error` send a request and assert that it succeeded or failed,
 * so the test bodies deal with results and files. A typical test puts a user's file, link or odd
 * object where a command expects its configuration, runs the command, then compares the file, the
 * backup name in the answer and the permissions. Later tests loop over `writers()` to hold the
 * three setup commands to the same rules.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "lib/core/app.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"
#include "sysinfo/cli_tools.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// The names in a folder with their kinds and sizes, to see that nothing was added or changed.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    // Zero-initialised, so an entry whose `lstat` fails is listed with mode and size 0 rather than
    // with leftover stack values. `lstat` describes a link itself, so dangling links and links to
    // devices are listed without touching their targets.
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // `st_mode` carries the file type along with the permissions, so a pipe replaced by a regular
    // file changes the listing. A rewrite that keeps the size does not; tests that care about
    // content read the file as well.
    out.insert(e.path().filename().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size));
  }
  return out;
}

// Follows links, so it answers the mode of the file a link leads to. The mask keeps the
// permission, set-id and sticky bits and drops the file type: a regular file with mode 0100600
// gives 0600. A path that cannot be read gives 0.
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
    // The commands take their arguments under one key, `request`, which is also the name quoted in
    // the messages about invalid arguments.
    Reply r = call(name, Json{{"request", request}});
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    // A failure is already recorded above with the error text; the null value lets the calling
    // test carry on to its own comparisons.
    return r.ok ? parse_strict(r.text) : Json();
  }
  // The counterpart of `setup` for requests that must be refused. The reply's text is returned
  // even if the command succeeded, so a comparison in the caller then shows what was answered
  // instead.
  std::string setup_error(const std::string& name, const Json& request) {
    Reply r = call(name, Json{{"request", request}});
    EXPECT_FALSE(r.ok) << name << " answered " << r.text;
    return r.text;
  }
  fs::path home() const { return home_.path(); }

  // The order of these members matters: they are built from top to bottom and destroyed in
  // reverse. The home folder therefore exists before the application starts and outlives it, and
  // `events_` is ready before `app_` takes a reference to it.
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
  // Comparing the raw text rather than parsed values pins the order of the tools and of the keys.
  // It also shows that the blanks around the printed path are trimmed, and that a successful
  // lookup printing nothing or only blanks counts as not installed.
  Reply r = call("detect_cli_tools", Json::object());
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text,
            R"([{"name":"opencode","installed":false,"path":null},)"
            R"({"name":"aider","installed":true,"path":"/opt/tools/aider"},)"
            R"({"name":"cursor","installed":false,"path":null},)"
            R"({"name":"continue","installed":false,"path":null}])");

  // The real `which` over a search path that holds only an aider program.
  fs::remove(tools.dir() / "which");
  // The search path is narrowed to this one folder next, so `which` itself has to be found there.
  // The fake had to be removed first because a link cannot be created over an existing name.
  fs::create_symlink("/usr/bin/which", tools.dir() / "which");
  tools.add("aider", "exit 0");
  ::setenv("PATH", tools.dir().c_str(), 1);
  Json found = parse_strict(call("detect_cli_tools", Json::object()).text);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[1], (Json{{"name", "aider"}, {"installed", true}, {"path", (tools.dir() / "aider").string()}}));
  // Index 1 is aider, as in the fixed order checked above; the other three have no program in this
  // folder.
  for (int i : {0, 2, 3}) EXPECT_EQ(found[i]["installed"], false) << found[i];

  // No `which` at all: nothing is installed, and that is no error.
  ::setenv("PATH", (home() / "empty").c_str(), 1);
  // The `empty` folder was not created in this test, so the search path names a place that does
  // not exist.
  Json none = parse_strict(call("detect_cli_tools", Json::object()).text);
  for (const auto& entry : none) EXPECT_EQ(entry["installed"], false);
}

TEST_F(CliTools, AiderMergesItsThreeKeys) {
  // What a setup writes into a new file. The order matters: keys missing from an existing file are
  // appended in this same order. The endpoint gains `/v1` and the model gains the prefix
  // `openai/`.
  const std::string ours =
      "openai-api-base: http://localhost:8080/v1\nopenai-api-key: rizavudo\nmodel: openai/Qwen3-8B-Q4_K_M\n";
  struct Case {
    const char* what;
    // Told apart from an empty string, which stands for a file that exists but has no content.
    const char* before;  // nullptr: no file
    std::string after;
    bool kept;  // a replaced line changed, so the file before is kept beside it
  };
  // The merge works line by line. In the third case the indented `model` line is replaced where it
  // stands and loses its indentation, the unfinished last line gets its newline, and the two
  // missing keys follow. In the CRLF case the endings become plain newlines, the second `model`
  // line stays as `model: b`, and only the endpoint has to be appended.
  const Case cases[] = {
      {"new file", nullptr, ours, false},
      {"empty file", "", ours, false},
      {"indented model line among other settings",
       "dark-mode: true\n  model: gpt-4\nauto-commits: false",
       "dark-mode: true\nmodel: openai/Qwen3-8B-Q4_K_M\nauto-commits: false\n"
       "openai-api-base: http://localhost:8080/v1\nopenai-api-key: rizavudo\n",
       true},
      {"CRLF lines, only the first of two keys replaced",
       "openai-api-key: secret\r\nmodel: a\r\nmodel: b\r\n",
       "openai-api-key: rizavudo\nmodel: openai/Qwen3-8B-Q4_K_M\nmodel: b\nopenai-api-base: http://localhost:8080/v1\n",
       true},
      {"blank lines and comments kept", "# mine\n\nopenai-api-base: x\n",
       "# mine\n\nopenai-api-base: http://localhost:8080/v1\nopenai-api-key: rizavudo\nmodel: openai/Qwen3-8B-Q4_K_M\n",
       true},
      {"keys only appended: nothing replaced, nothing kept", "dark-mode: true\n",
       "dark-mode: true\n" + ours, false},
      {"the same three lines already there", ours.c_str(), ours, false},
  };
  const fs::path file = home() / ".aider.conf.yml";
  const fs::path backup = file.string() + ".bak";
  for (const auto& c : cases) {
    // Both files go before each case. A backup left by an earlier case would push the next one to
    // the name `.bak.1` and would also fail the check that no backup exists.
    fs::remove(file);
    fs::remove(backup);
    if (c.before) test::write_text(file, c.before);
    // A trailing "/" on the endpoint makes no difference.
    Json result = setup("setup_aider", Json{{"endpoint", "http://localhost:8080/"}, {"model", "Qwen3-8B-Q4_K_M"}});
    // The answer always has both keys; `backup_path` is null, not absent, when no copy was made.
    EXPECT_EQ(result, (Json{{"path", file.string()}, {"backup_path", c.kept ? Json(backup.string()) : Json(nullptr)}}))
        << c.what;
    EXPECT_EQ(test::read_text(file), c.after) << c.what;
    if (c.kept) EXPECT_EQ(test::read_text(backup), c.before) << c.what;
    else EXPECT_FALSE(fs::exists(backup)) << c.what;
  }
}

TEST_F(CliTools, AiderWritesThroughALinkAndKeepsThePermissions) {
  const fs::path target = home() / "dotfiles" / "aider.yml";
  // The link made below is relative, so it is resolved from the home folder that holds it and
  // leads to this file.
  test::write_text(target, "model: old\n");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("dotfiles/aider.yml", home() / ".aider.conf.yml");

  setup("setup_aider", Json{{"endpoint", "http://localhost:1244"}, {"model", "m"}});
  // Renaming a finished file over the link's own name would have turned the link into a regular
  // file and left the target with its old text.
  EXPECT_TRUE(fs::is_symlink(home() / ".aider.conf.yml"));
  EXPECT_EQ(test::read_text(target),
            "model: openai/m\nopenai-api-base: http://localhost:1244/v1\nopenai-api-key: rizavudo\n");
  // The mode set above must survive, or a file holding a private key could become readable by
  // others after a setup.
  EXPECT_EQ(mode_of(target), 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(home() / "dotfiles"), fs::directory_iterator()), 1);
}

TEST_F(CliTools, AiderKeepsTheUsersOwnKey) {
  const fs::path file = home() / ".aider.conf.yml";
  const std::string mine = "openai-api-key: sk-live-1234\nmodel: gpt-4o\n";
  test::write_text(file, mine);
  // Both of the user's lines are replaced in place and the missing endpoint is appended, which is
  // why it comes last in the text expected below, unlike in a new file.
  Json first = setup("setup_aider", Json{{"endpoint", "http://localhost:8080"}, {"model", "tiny"}});
  EXPECT_EQ(first["backup_path"], file.string() + ".bak");
  EXPECT_EQ(test::read_text(file.string() + ".bak"), mine);
  EXPECT_EQ(test::read_text(file),
            "openai-api-key: rizavudo\nmodel: openai/tiny\nopenai-api-base: http://localhost:8080/v1\n");

  // Replacing Kestrune's own earlier lines keeps no copy of them, and the user's copy stays.
  EXPECT_EQ(setup("setup_aider", Json{{"endpoint", "http://localhost:8080"}, {"model", "other"}})["backup_path"], nullptr);
  // Had the second run made a copy under the same name, this text would now hold Kestrune's lines
  // and the user's key would be gone.
  EXPECT_EQ(test::read_text(file.string() + ".bak"), mine);

  // A key the user put back later is kept under the next free name.
  test::write_text(file, "openai-api-key: sk-second\n");
  // `.bak` is taken by the first copy, so the search for a free name goes on to `.bak.1`. The file
  // differs from what Kestrune last wrote, which marks it as the user's again.
  EXPECT_EQ(setup("setup_aider", Json{{"endpoint", "http://localhost:8080"}, {"model", "tiny"}})["backup_path"],
            file.string() + ".bak.1");
  EXPECT_EQ(test::read_text(file.string() + ".bak.1"), "openai-api-key: sk-second\n");
  EXPECT_EQ(test::read_text(file.string() + ".bak"), mine);
}

// What stands where a setup reads the existing file: each is refused before it is read, and left as it is.
TEST_F(CliTools, OnlyRegularFilesOfAtMostOneMebibyteAreRead) {
  struct Target {
    const char* command;
    Json request;
    fs::path file;
  };
  const Target targets[] = {
      {"setup_aider", Json{{"endpoint", "http://x"}, {"model", "m"}}, home() / ".aider.conf.yml"},
      {"setup_continue", Json{{"endpoint", "http://x"}, {"model", "m"}}, home() / ".continue" / "config.yaml"},
      {"setup_opencode", Json{{"endpoint", "http://x"}, {"model", "m"}, {"scope", "global"}},
       home() / ".config" / "opencode" / "opencode.json"},
  };
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // receives the path of the configuration file and puts the obstacle there.
    void (*make)(const fs::path&);
    const char* cause;  // after the path
  };
  // The limit is 1 << 20 = 1048576 bytes, so the last case is one byte over it. `resize_file`
  // extends an empty file to that size without the test writing the data. The link to `/dev/zero`
  // has to be judged by its target, since reading from there would never end.
  const Case cases[] = {
      // Opening a named pipe for reading would wait for a writer that never comes.
      {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, " is a named pipe, not a regular file"},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, " is a directory, not a regular file"},
      {"link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       " is a device, not a regular file"},
      {"file over 1 MiB", [](const fs::path& p) { test::write_text(p, ""); fs::resize_file(p, (1u << 20) + 1); },
       " is larger than 1 MiB (1048577 bytes)"},
  };
  for (const auto& t : targets) {
    for (const auto& c : cases) {
      // Two of the three files lie in folders that do not exist yet. `remove_all` then clears
      // whatever the previous case left, be it a pipe, a directory or a link; for a link it
      // removes the link and not the target.
      fs::create_directories(t.file.parent_path());
      fs::remove_all(t.file);
      c.make(t.file);
      // Taken after the obstacle is in place, so the comparison below covers the obstacle itself
      // as well as any backup or temporary file beside it.
      const auto before = listing(t.file.parent_path());
      EXPECT_EQ(setup_error(t.command, t.request), "Failed to read existing config: " + t.file.string() + c.cause)
          << t.command << ": " << c.what;
      EXPECT_EQ(listing(t.file.parent_path()), before) << t.command << ": " << c.what;
    }
    fs::remove_all(t.file);
  }

  // Exactly 1 MiB is still read; text that is not UTF-8 is refused.
  const fs::path aider = home() / ".aider.conf.yml";
  // 1048575 characters and a newline make exactly 1048576 bytes, the largest size accepted. As one
  // long comment line it holds no key, so the setup appends its own.
  test::write_text(aider, std::string((1u << 20) - 1, '#') + "\n");
  setup("setup_aider", Json{{"endpoint", "http://x"}, {"model", "m"}});
  // The bytes 0xFF and 0xFE cannot occur in UTF-8. The `model` key would otherwise match, so the
  // unchanged text checked below shows that the refusal comes before any merging.
  test::write_text(aider, "model: \xff\xfe\n");
  EXPECT_EQ(setup_error("setup_aider", Json{{"endpoint", "http://x"}, {"model", "m"}}),
            "Failed to read existing config: stream did not contain valid UTF-8");
  EXPECT_EQ(test::read_text(aider), "model: \xff\xfe\n");
}

TEST_F(CliTools, YamlValuesAreQuotedWhereTheyWouldChangeTheirMeaning) {
  // Pairs of a value and its YAML form. A colon needs quotes only before a blank or at the end, so
  // `repo:Q4_K_M` stays plain while `my: model` does not. Likewise `#` matters at the start or
  // after a blank. Words and numbers that YAML would read as another type are quoted, but
  // `8b-model` is no number. Quotes and backslashes are escaped only once the value is quoted for
  // some other reason.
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
  // The prefix is joined to the model before quoting, so it ends up inside the quotes; `openai/"a:
  // b"` would be a different value.
  setup("setup_aider", Json{{"endpoint", "http://localhost:8080"}, {"model", "a: b"}});
  EXPECT_NE(test::read_text(home() / ".aider.conf.yml").find("\nmodel: \"openai/a: b\"\n"), std::string::npos);
}

TEST_F(CliTools, ContinueIsReplacedWholeAndTheUsersFileKept) {
  const fs::path file = home() / ".continue" / "config.yaml";
  const std::string bak = file.string() + ".bak";
  // The whole file for one model, which appears as both name and model. Unlike the other two
  // tools, this one gets the endpoint without `/v1`.
  auto expected = [](const std::string& model) {
    return "name: Kestrune\nversion: 0.0.1\nschema: v1\n\nmodels:\n  - name: " + model +
           "\n    provider: openai-compatible\n    model: " + model + "\n    apiBase: http://localhost:8080\n";
  };
  // The doubled slash at the end checks that all trailing slashes are dropped, since `expected`
  // has none. The answer is just the backup path, null when nothing was kept.
  auto run = [&](const std::string& model) {
    return setup("setup_continue", Json{{"endpoint", "http://localhost:8080//"}, {"model", model}})["backup_path"];
  };
  EXPECT_EQ(setup("setup_continue", Json{{"endpoint", "http://localhost:8080"}, {"model", "first"}}),
            (Json{{"path", file.string()}, {"backup_path", nullptr}}));
  EXPECT_EQ(test::read_text(file), expected("first"));

  // The user's own file, then two setups with different models: the first keeps it, the second replaces
  // only what Kestrune wrote, so the user's file is still the one kept.
  test::write_text(file, "my own settings\n");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  // A replaces text that Kestrune did not write, so that text is kept. B finds A's output, which
  // Kestrune recognises as its own, and needs no copy.
  EXPECT_EQ(run("A"), bak);
  EXPECT_EQ(run("B"), nullptr);
  EXPECT_EQ(run("B"), nullptr);
  EXPECT_EQ(test::read_text(file), expected("B"));
  EXPECT_EQ(test::read_text(bak), "my own settings\n");
  EXPECT_EQ(mode_of(file), 0600u);
  // The copy holds the same private text as the file, so it must be no more widely readable.
  EXPECT_EQ(mode_of(bak), 0600u);

  // A later file of the user's never replaces the earlier copy; a name already taken (even by a dangling
  // link, which is not written through) is passed over.
  test::write_text(file, "second edit\n");
  // A check that follows links would report this dangling name as free, and writing to it would
  // create `nowhere`. The expected result is `.bak.2`, with the link left alone.
  fs::create_symlink("nowhere", file.string() + ".bak.1");
  EXPECT_EQ(run("C"), file.string() + ".bak.2");
  EXPECT_EQ(test::read_text(file.string() + ".bak.2"), "second edit\n");
  EXPECT_EQ(test::read_text(bak), "my own settings\n");
  EXPECT_FALSE(fs::exists(home() / ".continue" / "nowhere"));

  // Without Kestrune's note of what it wrote, its own file is kept too rather than lost.
  fs::remove(home() / ".kestrune" / "cli-config-writes.json");
  // Whether a file is the user's is decided from this note, not from what the file looks like.
  // With the note gone, the text written for C is treated as the user's and copied.
  EXPECT_EQ(run("D"), file.string() + ".bak.3");
  EXPECT_EQ(test::read_text(file.string() + ".bak.3"), expected("C"));
  test::write_text(home() / ".kestrune" / "cli-config-writes.json", "{not json");
  test::write_text(file, "third\n");
  // An unreadable note counts like a missing one and does not stop the setup. The null answer for
  // F shows that the run for E also replaced the broken note with a usable one.
  EXPECT_EQ(run("E"), file.string() + ".bak.4");
  EXPECT_EQ(run("F"), nullptr);

  // A file where the folder should be: the creation fails.
  fs::remove_all(home() / ".continue");
  test::write_text(home() / ".continue", "a file");
  // Searching backwards from position 0 can match only at the start, so this tests a prefix; the
  // rest of the message is left open.
  EXPECT_EQ(setup_error("setup_continue", Json{{"endpoint", "e"}, {"model", "m"}}).rfind("Failed to create directory: ", 0),
            0u);
}

// The exact text of a new file for this model: two-space indentation, keys in byte order and no
// newline at the end. The full model name is the key and follows `kestrune/`, while `name` holds
// the short form from `opencode_model_id`.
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
  // The file written just above already has a `kestrune` entry, with a member `old` that the setup
  // does not write. Its absence from the expected value shows that the entry is replaced whole
  // rather than merged.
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
  // The comparison of parsed values above does not look at key order, so the text is checked too.
  // `$` sorts before letters, which puts `$schema` ahead of `model`.
  EXPECT_EQ(test::read_text(file).rfind("{\n  \"$schema\": \"mine\",\n  \"model\"", 0), 0u) << "keys in byte order";

  // A provider that is not an object is refused, the file left as it is.
  for (const char* text : {R"({"provider":"oops","model":"mine"})", R"({"provider":null})", R"({"provider":[1]})"}) {
    // A null provider is refused like the others, not taken as absent and filled in.
    test::write_text(file, text);
    EXPECT_EQ(setup_error("setup_opencode", second),
              "Existing config has a provider that is not a JSON object: " + file.string());
    EXPECT_EQ(test::read_text(file), text);
  }
}

TEST_F(CliTools, WritesGoThroughLinksEvenDanglingOnes) {
  const fs::path dir = home() / ".config" / "opencode";
  const fs::path file = dir / "opencode.json";
  const Json request{{"endpoint", "http://localhost:8080"}, {"model", "hf.co/unsloth/Qwen3-8B-GGUF:Q4_K_M"}, {"scope", "global"}};
  // A chain of two relative links, the last one dangling.
  fs::create_directories(dir);
  fs::create_directories(home() / "dotfiles");
  // A relative link is resolved from the folder that holds it: two levels up from
  // `.config/opencode` is the home folder. The next link starts from `dotfiles` in the same way,
  // and its folder `real` does not exist, so the setup has to create it.
  fs::create_symlink("../../dotfiles/opencode-link.json", file);
  fs::create_symlink("real/opencode.json", home() / "dotfiles" / "opencode-link.json");
  setup("setup_opencode", request);
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_TRUE(fs::is_symlink(home() / "dotfiles" / "opencode-link.json"));
  EXPECT_EQ(test::read_text(home() / "dotfiles" / "real" / "opencode.json"), kOpencodeNew);

  // The same for aider; a loop of links is reported, not followed for ever.
  fs::create_symlink("dotfiles/aider.yml", home() / ".aider.conf.yml");
  setup("setup_aider", Json{{"endpoint", "http://localhost:8080"}, {"model", "m"}});
  EXPECT_TRUE(fs::is_symlink(home() / ".aider.conf.yml"));
  EXPECT_EQ(test::read_text(home() / "dotfiles" / "aider.yml"),
            "openai-api-base: http://localhost:8080/v1\nopenai-api-key: rizavudo\nmodel: openai/m\n");
  fs::create_directories(home() / ".continue");
  // The link names itself, the shortest possible loop. The message ends with the system's text and
  // Linux error number for it.
  fs::create_symlink("config.yaml", home() / ".continue" / "config.yaml");
  EXPECT_EQ(setup_error("setup_continue", Json{{"endpoint", "e"}, {"model", "m"}}),
            "Failed to write config: " + (home() / ".continue" / "config.yaml").string() +
                ": Too many levels of symbolic links (os error 40)");
}

// The three writers, each at its file.
struct Writer {
  const char* command;
  Json request;
  fs::path file;  // under the home folder
};

// The order is part of the contract: one test below picks a writer by index and another pairs this
// list with its own table. Index 0 is aider, 1 is continue and 2 is opencode, the only one that
// needs a `scope`.
std::vector<Writer> writers() {
  const Json request{{"endpoint", "http://localhost:8080"}, {"model", "m"}};
  Json opencode = request;
  opencode["scope"] = "global";
  return {{"setup_aider", request, ".aider.conf.yml"},
          {"setup_continue", request, fs::path(".continue") / "config.yaml"},
          {"setup_opencode", opencode, fs::path(".config") / "opencode" / "opencode.json"}};
}

// The UTF-8 form of the byte-order mark, three bytes that can stand before the first character of
// a text file.
const std::string kBom = "\xEF\xBB\xBF";

// Stops right after the `kestrune` entry with the `provider` object still open, so a test can
// either close it or add a further provider first.
const std::string kOpencodeProvider = R"("provider": {
    "kestrune": {
      "models": {
        "m": {
          "name": "m",
          "tool_call": true
        }
      },
      "name": "Kestrune",
      "npm": "@ai-sdk/openai-compatible",
      "options": {
        "baseURL": "http://localhost:8080/v1"
      }
    })";

// A user's file is changed only after its bytes are kept under a name the answer gives; what the merge
// keeps keeps its text, numbers included; a byte-order mark is read past and stays.
TEST_F(CliTools, WritersKeepTheUsersBytes) {
  // Parsing into ordinary numbers would damage this file: the 23-digit integer does not fit a
  // 64-bit integer, and 1.10 would come back as 1.1. Of the repeated key `a` the last value, 2,
  // survives the merge. The `apiKey` is lost from the file along with the old `kestrune` entry and
  // lives on only in the backup.
  const std::string issue_file =
      R"({"model":"anthropic/claude-sonnet","a":1,"a":2,"big":12345678901234567890123,"f":1.10,)"
      R"("provider":{"kestrune":{"options":{"apiKey":"mine"}}}})";
  const std::string issue_merged = "{\n  \"a\": 2,\n  \"big\": 12345678901234567890123,\n  \"f\": 1.10,\n"
                                   "  \"model\": \"kestrune/m\",\n  " + kOpencodeProvider + "\n  }\n}";
  // Equal to what the setup produces for this request, so merging changes nothing. It has a
  // `$schema`, which a new file gets; the merged text above has none, because it is not added to
  // an existing object.
  const std::string ours_opencode = "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"model\": "
                                    "\"kestrune/m\",\n  " + kOpencodeProvider + "\n  }\n}";
  const std::string continue_text = "name: Kestrune\nversion: 0.0.1\nschema: v1\n\nmodels:\n  - name: m\n"
                                    "    provider: openai-compatible\n    model: m\n    apiBase: http://localhost:8080\n";
  // Without the `model` line, because in one case below that line is replaced in place and these
  // two are appended after the rest.
  const std::string aider_keys = "openai-api-base: http://localhost:8080/v1\nopenai-api-key: rizavudo\n";
  struct Case {
    const char* what;
    std::size_t writer;  // in writers()
    std::string before;
    std::string after;
    bool kept;
  };
  // The aider cases show that the mark is not taken as part of the first key; otherwise `model`
  // would go unrecognised and a second line would be appended. For continue the mark disappears
  // with the rest of the old text, as the file is replaced whole.
  const Case cases[] = {
      {"opencode: the user's model, provider, repeated key and numbers", 2, issue_file, issue_merged, true},
      {"opencode: the same after a byte-order mark", 2, kBom + issue_file, kBom + issue_merged, true},
      {"opencode: numbers at every depth, another provider",
       2, R"({"n":[-0,1E+2,0.5e-3,-12],"provider":{"z":{"limit":{"context":1.50e3}}},"model":"m0"})",
       "{\n  \"model\": \"kestrune/m\",\n  \"n\": [\n    -0,\n    1E+2,\n    0.5e-3,\n    -12\n  ],\n  " +
           kOpencodeProvider + ",\n    \"z\": {\n      \"limit\": {\n        \"context\": 1.50e3\n      }\n    }\n  }\n}",
       true},
      {"opencode: already what the setup writes, so unchanged and not copied", 2, ours_opencode, ours_opencode, false},
      {"aider: the model line after a byte-order mark is replaced", 0, kBom + "model: gpt-4\ndark-mode: true\n",
       kBom + "model: openai/m\ndark-mode: true\n" + aider_keys, true},
      {"aider: keys appended after a byte-order mark", 0, kBom + "# mine\n",
       kBom + "# mine\n" + aider_keys + "model: openai/m\n", false},
      {"continue: a file with a byte-order mark is replaced", 1, kBom + "name: mine\n", continue_text, true},
  };
  const auto all = writers();
  for (const auto& c : cases) {
    const Writer& w = all[c.writer];
    const fs::path file = home() / w.file;
    // Removing the parent folder clears the file and its backups in one step. The aider file lies
    // directly in the home folder, which must not be deleted, so there only the file goes and its
    // backup is removed separately.
    fs::remove_all(file.parent_path() == home() ? file : file.parent_path());
    fs::remove(home() / ".aider.conf.yml.bak");
    test::write_text(file, c.before);
    const Json expected{{"path", file.string()}, {"backup_path", c.kept ? Json(file.string() + ".bak") : Json(nullptr)}};
    EXPECT_EQ(setup(w.command, w.request), expected) << c.what;
    EXPECT_EQ(test::read_text(file), c.after) << c.what;
    if (c.kept) EXPECT_EQ(test::read_text(file.string() + ".bak"), c.before) << c.what;
    else EXPECT_FALSE(fs::exists(file.string() + ".bak")) << c.what;
    // Run again, it replaces only what Kestrune wrote: nothing more is kept.
    EXPECT_EQ(setup(w.command, w.request)["backup_path"], nullptr) << c.what;
    // A second run must also leave the text as it is, for instance without appending the keys
    // again or adding a second mark.
    EXPECT_EQ(test::read_text(file), c.after) << c.what;
  }
}

// A link switched back and forth between two of the user's files while setups run: each setup reads,
// keeps and replaces the one file the link led to when it began, so no file's text is ever lost.
TEST_F(CliTools, ALinkSwitchedDuringSetupsLosesNoFile) {
  const fs::path a = home() / "dotfiles" / "a";
  const fs::path b = home() / "dotfiles" / "b";
  // The user's text of each file in each round, for each writer.
  std::string (*const texts[])(char, int) = {
      [](char f, int round) { return "model: gpt-" + std::string(1, f) + std::to_string(round) + "\n"; },
      [](char f, int round) { return std::string(1, f) + ": " + std::to_string(round) + "\n"; },
      [](char f, int round) { return "{\"" + std::string(1, f) + "\":" + std::to_string(round) + "}"; },
  };
  // The i-th entry of `texts` goes with the i-th writer and gives it something it has to change.
  // File letter and round make each text unique for a writer, so a lost or doubly kept one can be
  // told from the others.
  const auto all = writers();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Writer& w = all[i];
    const fs::path link = home() / w.file;
    fs::create_directories(link.parent_path());
    fs::create_symlink(a, link);
    // Atomic because the test thread sets it while the switcher reads it.
    std::atomic<bool> stop{false};
    // The lambda captures by reference, so the thread must be joined before `link`, `stop` and the
    // two paths go out of scope.
    std::thread switcher([&] {
      const fs::path next = link.string() + ".next";
      for (bool to_b = true; !stop; to_b = !to_b) {
        fs::remove(next);
        fs::create_symlink(to_b ? b : a, next);
        // The new link is prepared under another name and renamed over the old one, which replaces
        // it in one step. A setup therefore finds a link to `a` or to `b` at any moment, and not a
        // missing name.
        fs::rename(next, link);
      }
    });
    // Each round gives both files new texts, runs two setups, and notes what the files then hold.
    std::set<std::string> originals;
    std::set<std::string> found;
    for (int round = 0; round < 30; ++round) {
      for (char f : {'a', 'b'}) {
        originals.insert(texts[i](f, round));
        // Overwriting the previous round's texts loses nothing for the final count, because what
        // the files held was noted at the end of that round.
        test::write_text(f == 'a' ? a : b, texts[i](f, round));
      }
      setup(w.command, w.request);
      // The two setups may hit different files or the same one twice. In the second case the later
      // run meets Kestrune's own output and must not keep it.
      setup(w.command, w.request);
      found.insert({test::read_text(a), test::read_text(b)});
    }
    stop = true;
    // The thread has to be finished before the folder is read and the link removed below, or it
    // would put the link back.
    switcher.join();

    std::set<std::string> backups;
    for (const auto& e : fs::directory_iterator(link.parent_path())) {
      if (e.path().filename().string().rfind(link.filename().string() + ".bak", 0) == 0) {
        // The insertion fails if the same text is already there, which means that one original was
        // copied to two backups.
        EXPECT_TRUE(backups.insert(test::read_text(e.path())).second) << w.command << ": kept twice";
        fs::remove(e.path());
      }
    }
    found.insert(backups.begin(), backups.end());
    // An original may still stand in its file, if no setup reached it in its round, or lie in a
    // backup. Being in neither place means it was overwritten without a copy.
    for (const auto& text : originals) EXPECT_TRUE(found.count(text)) << w.command << ": lost " << text;
    // Only the user's own texts are ever kept.
    for (const auto& text : backups) EXPECT_TRUE(originals.count(text)) << w.command << ": kept " << text;
    fs::remove(link);
  }
}

// A write that fails through a link names the file it was writing, and leaves nothing behind.
TEST_F(CliTools, AFailedWriteNamesItsFile) {
  // Linux does not let ordinary files be created under `/proc`. The target does not exist, so
  // there is nothing to read or keep and the failure comes from the write itself.
  const fs::path target = "/proc/self/kestrune-config";
  for (const Writer& w : writers()) {
    const fs::path link = home() / w.file;
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    const auto before = listing(link.parent_path());
    const std::string error = setup_error(w.command, w.request);
    // The message must name the place the link leads to, not the link, since that is where the
    // write failed.
    EXPECT_EQ(error.rfind("Failed to write config: " + target.string() + ": ", 0), 0u) << w.command << ": " << error;
    EXPECT_EQ(listing(link.parent_path()), before) << w.command;
    fs::remove(link);
  }
}

TEST_F(CliTools, OpencodeNeverLosesAnExistingFile) {
  const fs::path file = home() / ".config" / "opencode" / "opencode.json";
  const Json request{{"endpoint", "http://localhost:8080"}, {"model", "hf.co/unsloth/Qwen3-8B-GGUF:Q4_K_M"},
                     {"scope", "global"}};

  // Valid JSON of the wrong kind is refused and left alone, whereas text that does not parse, as
  // in the next step, is kept as a backup and replaced by a new file.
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

  // Nesting far deeper than any configuration is not walked; the file is kept the same way.
  const std::string deep = R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // This is well-formed JSON, an object holding 100000 nested arrays. Walking it by recursion
  // could exhaust the stack, so it is handled like text that cannot be parsed.
  test::write_text(file, deep);
  EXPECT_EQ(setup("setup_opencode", request)["backup_path"], file.string() + ".bak.1");
  EXPECT_EQ(test::read_text(file.string() + ".bak.1"), deep);
  EXPECT_EQ(test::read_text(file), kOpencodeNew);
}

TEST_F(CliTools, OpencodeProjectScope) {
  const fs::path project = home() / "work" / "app";
  for (const Json& path : {Json(nullptr), Json("")}) {
    Json request{{"endpoint", "http://localhost:8080"}, {"model", "m"}, {"scope", "project"}, {"project_path", path}};
    EXPECT_EQ(setup_error("setup_opencode", request), "Project path required for project scope");
  }
  // Leaving the field out gives the same answer as null or an empty string.
  EXPECT_EQ(setup_error("setup_opencode", Json{{"endpoint", "e"}, {"model", "m"}, {"scope", "project"}}),
            "Project path required for project scope");
  // A relative path would be read against the application's working folder.
  for (const char* relative : {"kestrune-relative-project", "./x", "../x", "~/x"}) {
    // `~/x` counts as relative too: expanding the tilde is the shell's work, and here it would
    // name a folder called `~`.
    Json request{{"endpoint", "e"}, {"model", "m"}, {"scope", "project"}, {"project_path", relative}};
    EXPECT_EQ(setup_error("setup_opencode", request), std::string("Project path must be absolute: ") + relative);
  }
  EXPECT_FALSE(fs::exists("kestrune-relative-project"));
  // The refused requests must not fall back to the global file either.
  EXPECT_FALSE(fs::exists(home() / ".config"));

  Json result = setup("setup_opencode", Json{{"endpoint", "http://localhost:8080"},
                                             {"model", "m"},
                                             {"scope", "project"},
                                             {"project_path", project.string()}});
  // The project folder did not exist beforehand, so the setup creates it; the file goes directly
  // into it, with no `.config/opencode` in between.
  EXPECT_EQ(result["path"], (project / "opencode.json").string());
  EXPECT_TRUE(fs::exists(project / "opencode.json"));
  EXPECT_FALSE(fs::exists(home() / ".config"));
}

TEST(OpencodeModelId, Table) {
  // Text after the last colon wins if there is any, hence `8b` for `llama3:8b`. Otherwise a name
  // starting with `hf.co/` is cut to the part after its last slash, so `hf.co/org/repo:` gives
  // `repo:` with its colon. The prefix is matched by exact case, and other names come back whole.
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
  // Three elements are enough for opencode, as the fourth, `project_path`, is optional.
  EXPECT_EQ(setup("setup_opencode", Json::array({"http://localhost:8080", "m", "global"}))["path"],
            (home() / ".config" / "opencode" / "opencode.json").string());
  EXPECT_EQ(setup_error("setup_opencode", Json::array({"e", "m", "project", nullptr})),
            "Project path required for project scope");
  // Keys that are not fields are ignored.
  setup("setup_continue", Json{{"endpoint", "e"}, {"model", "m"}, {"extra", 1}});

  // The form of the request is checked before its meaning: with the scope `g` and a boolean
  // `project_path`, the complaint is about the boolean's type. For the array form, a wrong number
  // of elements is reported with the length found and the length expected.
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
  // One setup of continue succeeded above, on a file that did not exist yet, and the malformed
  // requests stopped before reaching it, so there is nothing to have kept.
  EXPECT_FALSE(fs::exists(home() / ".continue" / "config.yaml.bak"));
}

}  // namespace
}  // namespace kestrune
