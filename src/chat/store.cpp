/*
 * Keeps conversations and messages in one SQLite file and exposes them as commands. A command
 * handler fetches the shared ChatDb, reads its arguments and calls one store method inside
 * store_call, which turns engine errors into command errors; rows come back as structs and leave
 * as JSON. All methods share one connection behind one mutex that is not recursive, so a method
 * holding the lock must not call another that takes it. The connection is opened and configured
 * before the tables are created, and changes spanning several statements run in a transaction.
 */
#include "chat/store.h"

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "chat/streams.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/ids.h"
#include "platform/utf8.h"

namespace kestrune {

namespace {

// This runs at each opening, and IF NOT EXISTS leaves existing tables as they are, so a column
// added here would not reach an older file. Times are text, so sorting by them compares strings.
// The index serves both the filter and the order of get_messages.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS conversations ("
    " id TEXT PRIMARY KEY,"
    " title TEXT NOT NULL,"
    " model TEXT NOT NULL,"
    " system_prompt TEXT NOT NULL DEFAULT '',"
    " created_at TEXT NOT NULL,"
    " updated_at TEXT NOT NULL"
    ");"
    "CREATE TABLE IF NOT EXISTS messages ("
    " id TEXT PRIMARY KEY,"
    " conversation_id TEXT NOT NULL,"
    " role TEXT NOT NULL,"
    " content TEXT NOT NULL,"
    " created_at TEXT NOT NULL,"
    " FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE"
    ");"
    "CREATE INDEX IF NOT EXISTS idx_messages_conv ON messages(conversation_id, created_at);";

SqliteConnection open_connection(const std::filesystem::path& data_dir) {
  create_private_dir(data_dir);  // a failure shows up as the open's own error
  const auto path = data_dir / "chat.db";
  // The chats are the user's own: a new database file is readable by the user only (the engine gives its
  // journal files the database's mode). An existing file keeps its mode.
  if (int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
  try {
    SqliteConnection conn(path);
    // If another connection holds the database's lock, statements wait up to 5,000 ms before
    // failing as busy.
    conn.busy_timeout(5000);
    // SQLite keeps this setting per connection, so it belongs to every opening. With it, saving a
    // message into a deleted conversation fails; chat_stream handles that failure by asking
    // has_conversation.
    conn.exec("PRAGMA foreign_keys = ON");
    return conn;
  } catch (const SqliteError& e) {
    throw std::runtime_error(std::string("Failed to open chat database: ") + e.what());
  }
}

template <typename T>
OJson list_json(const std::vector<T>& items) {
  // Starting from an array makes an empty list answer [] and not null.
  OJson out = OJson::array();
  for (const auto& item : items) out.push_back(item.to_json());
  return out;
}

// Every statement error answers the engine's own message.
template <typename Fn>
OJson store_call(Fn&& fn) {
  // Only engine errors are translated. A CommandError thrown inside, such as save_message's length
  // refusal, passes through with its own text.
  try {
    return fn();
  } catch (const SqliteError& e) {
    throw CommandError(e.what());
  }
}

}  // namespace

OJson Conversation::to_json() const {
  OJson out = OJson::object();
  out["id"] = id;
  out["title"] = title;
  out["model"] = model;
  out["system_prompt"] = system_prompt;
  out["created_at"] = created_at;
  out["updated_at"] = updated_at;
  return out;
}

OJson ChatMessage::to_json() const {
  OJson out = OJson::object();
  out["id"] = id;
  out["conversation_id"] = conversation_id;
  out["role"] = role;
  out["content"] = content;
  out["created_at"] = created_at;
  return out;
}

namespace {

// A stored message's content, cut for reading when it is past the bound.
std::string readable_content(std::string_view stored) {
  // The bound counts bytes, and exactly the bound is returned whole. For a longer text the note
  // comes on top of the cut, so the result can exceed the bound by the note's length.
  if (stored.size() <= kChatMessageMaxBytes) return std::string(stored);
  std::string out(utf8_prefix(stored, kChatMessageMaxBytes));
  out += "\n\n[Cut here for display: this message holds " + std::to_string(stored.size()) +
         " bytes, more than a message can hold (" + std::to_string(kChatMessageMaxBytes) +
         "). The stored message is unchanged.]";
  return out;
}

}  // namespace

std::string automatic_title(const std::string& content) {
  constexpr std::size_t kMax = 50;
  // Lengths are in bytes. 50 bytes stay as they are; 51 ASCII characters become 50 plus "...", 53
  // bytes in all. If a two-byte character straddles the limit, 49 bytes are kept.
  if (content.size() <= kMax) return content;
  return std::string(utf8_prefix(content, kMax)) + "...";
}

// The connection is opened in the initialiser, so its failure carries the opening message, and the
// body is left with schema errors only.
ChatDb::ChatDb(const std::filesystem::path& data_dir) : conn_(open_connection(data_dir)) {
  try {
    conn_.exec(kSchema);
  } catch (const SqliteError& e) {
    throw std::runtime_error(std::string("Failed to create chat tables: ") + e.what());
  }
}

// The latest activity comes first: save_message moves a conversation up by renewing updated_at,
// while a changed title leaves its place alone.
std::vector<Conversation> ChatDb::list_conversations() {
  std::lock_guard lock(mutex_);
  auto stmt = conn_.prepare(
      "SELECT id, title, model, system_prompt, created_at, updated_at FROM conversations ORDER BY updated_at DESC");
  std::vector<Conversation> out;
  while (stmt.step()) {
    // The fields are filled by position, so the SELECT's columns must keep the order of the
    // struct's members.
    out.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4), stmt.text(5)});
  }
  return out;
}

Conversation ChatDb::create_conversation(const std::string& model, const std::string& system_prompt) {
  std::lock_guard lock(mutex_);
  // One reading of the clock serves both times, so a new conversation starts with created_at equal
  // to updated_at.
  std::string now = now_rfc3339();
  Conversation c{new_uuid_v4(), "New Chat", model, system_prompt, now, now};
  conn_
      .prepare(
          "INSERT INTO conversations (id, title, model, system_prompt, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, "
          "?5, ?6)")
      .bind(1, c.id)
      .bind(2, c.title)
      .bind(3, c.model)
      .bind(4, c.system_prompt)
      .bind(5, c.created_at)
      .bind(6, c.updated_at)
      .run();
  // The result is the struct whose values were bound, so no second query is needed to learn the
  // new id and times.
  return c;
}

void ChatDb::delete_conversation(const std::string& id) {
  std::lock_guard lock(mutex_);
  // Both go or neither: a failure never leaves half of the change behind.
  in_transaction(conn_, [&] {
    // Messages go first, so no row refers to the conversation when it is deleted. An unknown id
    // matches nothing and is not an error.
    conn_.prepare("DELETE FROM messages WHERE conversation_id = ?1").bind(1, id).run();
    conn_.prepare("DELETE FROM conversations WHERE id = ?1").bind(1, id).run();
  });
}

bool ChatDb::has_conversation(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto stmt = conn_.prepare("SELECT 1 FROM conversations WHERE id = ?1");
  stmt.bind(1, id);
  // The first step is true exactly when a row was found; the selected value itself is not read.
  return stmt.step();
}

void ChatDb::update_conversation_title(const std::string& id, const std::string& title) {
  std::lock_guard lock(mutex_);
  // The same cut as the automatic title: a title the model wrote can be as long as its answer.
  conn_.prepare("UPDATE conversations SET title = ?1 WHERE id = ?2").bind(1, automatic_title(title)).bind(2, id).run();
}

// An unknown conversation gives an empty list, the same as one without messages.
std::vector<ChatMessage> ChatDb::get_messages(const std::string& conversation_id) {
  std::lock_guard lock(mutex_);
  auto stmt = conn_.prepare(
      "SELECT id, conversation_id, role, content, created_at FROM messages WHERE conversation_id = ?1 ORDER BY "
      "created_at ASC");
  stmt.bind(1, conversation_id);
  std::vector<ChatMessage> out;
  while (stmt.step()) {
    // The content is read as a view, so an oversized text is not copied whole before the cut.
    // SQLite's column memory lasts only until the next step, and readable_content makes its own
    // copy before then.
    out.push_back({stmt.text(0), stmt.text(1), stmt.text(2), readable_content(stmt.text_view(3)), stmt.text(4)});
  }
  return out;
}

ChatMessage ChatDb::save_message(const std::string& conversation_id, const std::string& role,
                                 const std::string& content) {
  // The check comes before the lock and the transaction, so a refused message changes nothing.
  // Exactly 8,388,608 bytes are accepted; one more is refused.
  if (content.size() > kChatMessageMaxBytes) {
    throw CommandError("The message is too long to save: " + std::to_string(content.size()) +
                       " bytes, more than a message can hold (" + std::to_string(kChatMessageMaxBytes) + ")");
  }
  std::lock_guard lock(mutex_);
  ChatMessage message{new_uuid_v4(), conversation_id, role, content, now_rfc3339()};
  // The message and its conversation's new time land together or not at all.
  in_transaction(conn_, [&] {
    conn_.prepare("INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, message.id)
        .bind(2, message.conversation_id)
        .bind(3, message.role)
        .bind(4, message.content)
        .bind(5, message.created_at)
        .run();
    // Reusing the message's time keeps updated_at equal to the created_at of the message just
    // saved.
    conn_.prepare("UPDATE conversations SET updated_at = ?1 WHERE id = ?2")
        .bind(1, message.created_at)
        .bind(2, conversation_id)
        .run();
    // This leaves only the lambda, not save_message: the transaction still completes with the two
    // statements above.
    if (role != "user") return;
    // The automatic title is a nicety: if it cannot be set, the message still stays saved.
    try {
      // The count sees the row inserted above, so the first user message finds 1 and sets the
      // title; the second finds 2 and leaves it.
      auto count = conn_.prepare("SELECT COUNT(*) FROM messages WHERE conversation_id = ?1 AND role = 'user'");
      count.bind(1, conversation_id);
      if (!count.step() || count.integer(0) != 1) return;
      conn_.prepare("UPDATE conversations SET title = ?1 WHERE id = ?2")
          .bind(1, automatic_title(content))
          .bind(2, conversation_id)
          .run();
    } catch (const SqliteError&) {
    }
  });
  return message;
}

// Each handler copies its arguments into locals before store_call, so errors in reading them are
// outside its translation and the store's lock is not yet held.
std::vector<Command> chat_store_commands() {
  return {
      {"list_conversations", Mode::Async,
       [](AppContext& ctx, const Args&) {
         auto& db = ctx.chat_db();
         return store_call([&] { return list_json(db.list_conversations()); });
       }},
      {"create_conversation", Mode::Async,
       [](AppContext& ctx, const Args& args) {
         auto& db = ctx.chat_db();
         auto model = args.text("model");
         auto prompt = args.text("systemPrompt");
         return store_call([&] { return db.create_conversation(model, prompt).to_json(); });
       }},
      {"delete_conversation", Mode::Async,
       [](AppContext& ctx, const Args& args) {
         auto& db = ctx.chat_db();
         auto id = args.text("id");
         // Its reply, if one streams, has no place to go: the stream ends, and the server stops making it.
         ctx.chat_streams().end_conversation(id);
         // The stream is ended before the rows go. A reply saved in between is deleted here with
         // the other messages; one saved later fails on the foreign key.
         return store_call([&] {
           db.delete_conversation(id);
           return OJson(nullptr);
         });
       }},
      {"update_conversation_title", Mode::Async,
       [](AppContext& ctx, const Args& args) {
         auto& db = ctx.chat_db();
         auto id = args.text("id");
         auto title = args.text("title");
         return store_call([&] {
           db.update_conversation_title(id, title);
           return OJson(nullptr);
         });
       }},
      {"get_messages", Mode::Async,
       [](AppContext& ctx, const Args& args) {
         auto& db = ctx.chat_db();
         auto id = args.text("conversationId");
         return store_call([&] { return list_json(db.get_messages(id)); });
       }},
      {"save_message", Mode::Async,
       [](AppContext& ctx, const Args& args) {
         auto& db = ctx.chat_db();
         auto id = args.text("conversationId");
         auto role = args.text("role");
         auto content = args.text("content");
         // The answer is the stored message, so the caller learns the id and time given to it.
         return store_call([&] { return db.save_message(id, role, content).to_json(); });
       }},
  };
}

}  // namespace kestrune
