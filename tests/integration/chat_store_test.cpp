/*
 * Checks the conversation and message commands against a real SQLite file in a temporary home.
 * Most tests send commands by name through the app's dispatcher and read back the JSON answers, so
 * argument reading, storage and output are tested together. Some also open chat.db on a connection
 * of their own, to look at the schema, to make a statement fail or to plant a row the commands
 * would refuse. The last test needs no app and opens the database class on an unusable path.
 */
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>
#include <sqlite3.h>

#include "chat/store.h"
#include "lib/core/app.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

using test::TempHome;

class ChatStoreTest : public ::testing::Test {
 protected:
  Reply call(const std::string& name, const Json& args = Json::object()) {
    return app_->dispatcher().call_sync(name, args);
  }
  // For commands that must succeed. A failure is recorded and null is returned, so the test goes
  // on; a test that expects an error has to use call instead.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    Reply r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    return r.ok ? parse_strict(r.text) : Json();
  }
  std::string create(const std::string& model = "m.gguf", const std::string& prompt = "") {
    return ok("create_conversation", {{"model", model}, {"systemPrompt", prompt}})["id"];
  }
  Json save(const std::string& conversation, const std::string& role, const std::string& content) {
    return ok("save_message", {{"conversationId", conversation}, {"role", role}, {"content", content}});
  }
  // Reads the title through the list, as there is no command here for a single conversation. An
  // unknown id gives a text that no test expects, which shows up plainly in the failure message.
  std::string title(const std::string& id) {
    for (const auto& c : ok("list_conversations")) {
      if (c["id"] == id) return c["title"];
    }
    return "<missing>";
  }

  // The app is held by pointer so that a test can close and reopen it on the same home. It is
  // declared last and so goes first, while the home and the event sink still exist.
  TempHome home_;
  NullEventSink events_;
  std::unique_ptr<App> app_ = std::make_unique<App>(events_);
};

TEST_F(ChatStoreTest, SchemaIsCreatedAndDataSurvivesReopening) {
  const auto db_path = home_.data_dir() / "chat.db";
  ASSERT_TRUE(std::filesystem::exists(db_path));
  std::string id = create("llama.gguf", "Be brief.");
  save(id, "user", "hello");

  // Closed before the new one is built: assigning alone would construct the second app while the
  // first still had the database open.
  app_.reset();
  app_ = std::make_unique<App>(events_);
  auto list = ok("list_conversations");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["model"], "llama.gguf");
  EXPECT_EQ(list[0]["system_prompt"], "Be brief.");
  EXPECT_EQ(ok("get_messages", {{"conversationId", id}}).size(), 1u);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  std::vector<std::string> names;
  // SQLite calls the function once for each row, and returning 0 asks for the next. The query
  // leaves out SQLite's own sqlite_ entries and sorts by name, so the list can be compared as it
  // is.
  sqlite3_exec(
      db, "SELECT name FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE 'sqlite_%' ORDER BY name",
      [](void* out, int, char** values, char**) {
        static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
        return 0;
      },
      &names, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(names, (std::vector<std::string>{"conversations", "idx_messages_conv", "messages"}));
}

TEST_F(ChatStoreTest, RecordsHaveTheirFieldsInOrder) {
  Reply created = call("create_conversation", {{"model", "m"}, {"systemPrompt", ""}});
  ASSERT_TRUE(created.ok);
  // The raw text is matched because parsing would lose the order of the fields. The id must be a
  // version 4 UUID: its third group starts with 4 and its fourth with 8, 9, a or b.
  std::regex conversation(
      R"re(\{"id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}","title":"New Chat","model":"m",)re"
      R"re("system_prompt":"","created_at":"([^"]+)","updated_at":"([^"]+)"\})re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(created.text, m, conversation)) << created.text;
  // A new conversation carries one and the same time in both fields.
  EXPECT_EQ(m[1], m[2]);
  // The fraction of a second is absent or has 3, 6 or 9 digits, and the offset is written +00:00,
  // not Z.
  EXPECT_TRUE(std::regex_match(m[1].str(), std::regex(R"re(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)re")));

  std::string id = parse_strict(created.text)["id"];
  Reply saved = call("save_message", {{"conversationId", id}, {"role", "user"}, {"content", "hi"}});
  // The id can stand in the pattern unescaped, since it holds only hex digits and hyphens.
  std::regex message(R"(\{"id":"[0-9a-f-]{36}","conversation_id":")" + id +
                     R"(","role":"user","content":"hi","created_at":"[^"]+"\})");
  EXPECT_TRUE(std::regex_match(saved.text, message)) << saved.text;
}

TEST_F(ChatStoreTest, AutomaticTitle) {
  const std::string fifty(50, 'a');
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string content;
    std::string title;
  };
  // The limit is 50 bytes, not characters, and the cut moves back to a whole character. 49 letters
  // and the euro sign make 52 bytes, so 49 are kept. 47 letters and the sign make exactly 50, so
  // the sign stays and only the "x" is dropped. The three dots come on top of the 50.
  const Case cases[] = {
      {"hello", "hello"},
      {fifty, fifty},
      {fifty + "b", fifty + "..."},
      {std::string(49, 'a') + euro, std::string(49, 'a') + "..."},  // byte 50 falls inside the euro sign
      {std::string(48, 'a') + euro, std::string(48, 'a') + "..."},
      {std::string(47, 'a') + euro + "x", std::string(47, 'a') + euro + "..."},
      {"line one\nline two ", "line one\nline two "},
      {std::string(100000, 'x'), std::string(50, 'x') + "..."},
  };
  // Each case goes through the function itself, the first user message and the rename command,
  // which must all agree.
  for (const auto& c : cases) {
    EXPECT_EQ(automatic_title(c.content), c.title);
    std::string id = create();
    save(id, "user", c.content);
    EXPECT_EQ(title(id), c.title);
    // A title the model made is stored under the same rule.
    std::string other = create();
    ok("update_conversation_title", {{"id", other}, {"title", c.content}});
    EXPECT_EQ(title(other), c.title);
  }
}

TEST_F(ChatStoreTest, OnlyTheFirstUserMessageSetsTheTitle) {
  std::string id = create();
  // An assistant message that comes first does not use up the automatic title.
  save(id, "assistant", "I speak first");
  EXPECT_EQ(title(id), "New Chat");
  // The role is compared with case, and one that is not known is still stored without an error.
  save(id, "User", "capital U is another role");
  EXPECT_EQ(title(id), "New Chat");
  save(id, "user", "first question");
  EXPECT_EQ(title(id), "first question");
  save(id, "user", "second question");
  EXPECT_EQ(title(id), "first question");
  ok("update_conversation_title", {{"id", id}, {"title", "Renamed"}});
  save(id, "user", "third");
  EXPECT_EQ(title(id), "Renamed");
}

TEST_F(ChatStoreTest, OrderingByLastChange) {
  std::string a = create();
  std::string b = create();
  std::string c = create();
  // Created in the order a, b, c, the list would start with c. The new message moves a to the top
  // and gives a, c, b.
  save(a, "user", "bump a");
  auto list = ok("list_conversations");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], a);
  EXPECT_EQ(list[1]["id"], c);
  EXPECT_EQ(list[2]["id"], b);
  // If renaming counted as a change, b would now be first.
  ok("update_conversation_title", {{"id", b}, {"title", "renaming does not bump"}});
  EXPECT_EQ(ok("list_conversations")[0]["id"], a);

  save(c, "user", "one");
  save(c, "assistant", "two");
  save(c, "user", "three");
  auto messages = ok("get_messages", {{"conversationId", c}});
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]["content"], "one");
  EXPECT_EQ(messages[2]["content"], "three");
}

TEST_F(ChatStoreTest, MissingConversations) {
  Reply r = call("save_message", {{"conversationId", "nope"}, {"role", "user"}, {"content", "x"}});
  EXPECT_FALSE(r.ok);
  // The database's own error text reaches the caller unchanged.
  EXPECT_EQ(r.text, "FOREIGN KEY constraint failed");
  // Reading, deleting and renaming are not errors for an unknown id: they answer with an empty
  // list or null.
  EXPECT_EQ(ok("get_messages", {{"conversationId", "nope"}}), Json::array());
  EXPECT_EQ(ok("delete_conversation", {{"id", "nope"}}), Json(nullptr));
  EXPECT_EQ(ok("update_conversation_title", {{"id", "nope"}, {"title", "t"}}), Json(nullptr));
  EXPECT_EQ(ok("list_conversations"), Json::array());
}

TEST_F(ChatStoreTest, DeleteRemovesTheMessagesToo) {
  std::string keep = create();
  std::string gone = create();
  save(keep, "user", "keep me");
  save(gone, "user", "a");
  save(gone, "assistant", "b");
  ok("delete_conversation", {{"id", gone}});
  auto list = ok("list_conversations");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], keep);
  EXPECT_EQ(ok("get_messages", {{"conversationId", gone}}), Json::array());
  // The deletion must stay within its own conversation.
  EXPECT_EQ(ok("get_messages", {{"conversationId", keep}}).size(), 1u);
}

TEST_F(ChatStoreTest, AFailureMidwayLeavesNoHalfChange) {
  std::string id = create();
  save(id, "user", "kept");
  // Make the second statement of each command fail, from another connection to the same file.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((home_.data_dir() / "chat.db").c_str(), &db), SQLITE_OK);
  // The first trigger fires only for statements that set updated_at, so the rename at the end
  // still passes. ABORT undoes just the failing statement and leaves the transaction open, so the
  // message inserted or deleted before it returns to its old state only if the store rolls back.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER no_bump BEFORE UPDATE OF updated_at ON conversations "
                         "BEGIN SELECT RAISE(ABORT, 'bump refused'); END;"
                         "CREATE TRIGGER no_delete BEFORE DELETE ON conversations "
                         "BEGIN SELECT RAISE(ABORT, 'delete refused'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The triggers are part of the schema in the file, so they outlive this connection and act on
  // the app's.
  sqlite3_close(db);

  Reply saved = call("save_message", {{"conversationId", id}, {"role", "user"}, {"content", "lost"}});
  EXPECT_FALSE(saved.ok);
  // The text given to RAISE comes back as the reply, which proves that the planted trigger stopped
  // the command and not some other error.
  EXPECT_EQ(saved.text, "bump refused");
  Reply deleted = call("delete_conversation", {{"id", id}});
  EXPECT_FALSE(deleted.ok);
  EXPECT_EQ(deleted.text, "delete refused");

  auto messages = ok("get_messages", {{"conversationId", id}});
  ASSERT_EQ(messages.size(), 1u) << "neither the refused message nor the deletion of the old one stays";
  EXPECT_EQ(messages[0]["content"], "kept");
  // The store still works after the rolled-back changes.
  EXPECT_EQ(ok("update_conversation_title", {{"id", id}, {"title", "t"}}), Json(nullptr));
  EXPECT_EQ(title(id), "t");
}

TEST_F(ChatStoreTest, AMessageHoldsAtMostItsBoundAndAnOlderHugeOneStillOpens) {
  std::string id = create();
  // One byte past the bound, 8388608 + 1 = 8388609; the save further down uses exactly the bound
  // and must pass.
  const std::string too_long(kChatMessageMaxBytes + 1, 'x');
  Reply refused = call("save_message", {{"conversationId", id}, {"role", "user"}, {"content", too_long}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "The message is too long to save: 8388609 bytes, more than a message can hold (8388608)");
  save(id, "user", std::string(kChatMessageMaxBytes, 'y'));

  // A message stored before the bound, past it, with a character across the cut.
  const std::string euro = "\xE2\x82\xAC";
  // The euro sign starts at the last byte within the bound, so a cut there would keep one of its
  // three bytes. The shown text must therefore stop one byte earlier, at 8388607. The whole
  // message has 8388607 + 3 + 3145728 = 11534338 bytes.
  std::string huge(kChatMessageMaxBytes - 1, 'z');
  huge += euro + std::string(3 * 1024 * 1024, 'z');
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((home_.data_dir() / "chat.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  // Written past the command, which would refuse this length. The year 9999 sorts it behind the
  // message just saved, so it is read back second.
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "INSERT INTO messages (id, conversation_id, role, content, created_at) "
                               "VALUES ('old', ?1, 'assistant', ?2, '9999-01-01T00:00:00+00:00')",
                               -1, &insert, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 2, huge.data(), static_cast<int>(huge.size()), SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
  sqlite3_finalize(insert);

  // Read on a worker, not on the caller's (main) thread.
  std::promise<std::pair<std::thread::id, Reply>> answered;
  // The callback notes the thread it runs on, and the promise brings that back together with the
  // reply.
  app_->dispatcher().call("get_messages", {{"conversationId", id}},
                          [&](Reply r) { answered.set_value({std::this_thread::get_id(), std::move(r)}); });
  auto [thread, reply] = answered.get_future().get();
  EXPECT_NE(thread, std::this_thread::get_id());
  // The reply can be many megabytes long, so a failure prints only its beginning.
  ASSERT_TRUE(reply.ok) << reply.text.substr(0, 200);
  auto messages = parse_strict(reply.text);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["content"].get<std::string>().size(), kChatMessageMaxBytes);
  EXPECT_EQ(messages[1]["content"], std::string(kChatMessageMaxBytes - 1, 'z') +
                                        "\n\n[Cut here for display: this message holds " + std::to_string(huge.size()) +
                                        " bytes, more than a message can hold (8388608). The stored message is unchanged.]");

  // The stored row is untouched.
  sqlite3_stmt* length = nullptr;
  // The cast makes length count bytes; on text it counts characters, and the euro sign would make
  // the result two too small.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT length(CAST(content AS BLOB)) FROM messages WHERE id = 'old'", -1, &length, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(length), SQLITE_ROW);
  EXPECT_EQ(static_cast<std::size_t>(sqlite3_column_int64(length, 0)), huge.size());
  sqlite3_finalize(length);
  sqlite3_close(db);
}

TEST_F(ChatStoreTest, ArgumentErrors) {
  // A null value and an absent key are told apart, each with its own wording.
  Reply r = call("create_conversation", {{"model", "m"}, {"systemPrompt", nullptr}});
  EXPECT_EQ(r.text, "invalid args `systemPrompt` for command `create_conversation`: invalid type: null, expected a string");
  r = call("save_message", {{"conversationId", "x"}, {"role", "user"}});
  EXPECT_EQ(r.text, "invalid args `content` for command `save_message`: command save_message missing required key content");
}

TEST(ChatDbOpen, UnusableFolderStopsWithTheOpenMessage) {
  TempHome home;
  // With a plain file at this path, the folder cannot be created and no database can be opened
  // inside it.
  test::write_text(home.data_dir(), "a file where the data folder should be");
  try {
    ChatDb db(home.data_dir());
    FAIL() << "opened";
  } catch (const std::runtime_error& e) {
    // Only the beginning is fixed; the full text is printed if it differs. An exception of another
    // type is not caught and fails the test.
    EXPECT_EQ(std::string(e.what()).rfind("Failed to open chat database", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace kestrune
