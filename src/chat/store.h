// The conversation store: conversations and their messages in chat.db in the data folder.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "lib/core/dispatch.h"
#include "platform/json.h"
#include "platform/sqlite.h"

namespace kestrune {

struct Conversation {
  std::string id;
  std::string title;
  std::string model;
  std::string system_prompt;
  std::string created_at;
  std::string updated_at;

  OJson to_json() const;
};

struct ChatMessage {
  std::string id;
  std::string conversation_id;
  std::string role;
  std::string content;
  std::string created_at;

  OJson to_json() const;
};

// The most a stored message may hold. `save_message` refuses a longer one; one stored before this bound
// is read cut to it, followed by a note (the stored row stays as it is).
inline constexpr std::size_t kChatMessageMaxBytes = 8 * 1024 * 1024;

// The title a conversation gets from its first user message: the whole text when it has at most 50 bytes,
// else its longest prefix of at most 50 bytes that ends on a character boundary, followed by "...".
std::string automatic_title(const std::string& content);

class ChatDb {
 public:
  // Opens (or creates) chat.db in `data_dir` and its tables. Throws std::runtime_error with
  // "Failed to open chat database: ..." or "Failed to create chat tables: ...".
  explicit ChatDb(const std::filesystem::path& data_dir);

  std::vector<Conversation> list_conversations();
  Conversation create_conversation(const std::string& model, const std::string& system_prompt);
  void delete_conversation(const std::string& id);
  bool has_conversation(const std::string& id);
  // Stores `title` cut by the rule of automatic_title.
  void update_conversation_title(const std::string& id, const std::string& title);
  // Each content at most kChatMessageMaxBytes, plus the note of a cut.
  std::vector<ChatMessage> get_messages(const std::string& conversation_id);
  // Throws CommandError for a content longer than kChatMessageMaxBytes.
  ChatMessage save_message(const std::string& conversation_id, const std::string& role, const std::string& content);

 private:
  std::mutex mutex_;  // held for each command's whole run, statements included
  SqliteConnection conn_;
};

// list_conversations, create_conversation, delete_conversation, update_conversation_title, get_messages,
// save_message; all run on workers, since one message can take a while to read or write and every command
// holds the store's lock.
std::vector<Command> chat_store_commands();

}  // namespace kestrune
