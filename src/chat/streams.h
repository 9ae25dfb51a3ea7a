// The chat streams running now, so that something other than the stream itself can end them: deleting
// their conversation (nothing is kept, nothing is said) and closing the app (what came is kept, marked as
// cut off, before the app ends).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>

namespace kestrune {

// Why a stream was ended from outside.
enum class ChatStreamEnd { None, ConversationDeleted, AppClosed };

// The cause a stream ended by the app's closing gives, in the note of the reply it keeps.
inline constexpr const char* kChatAppClosedCause = "the app was closed";

// What a running stream watches to learn that it is to end. The first reason given stands.
class ChatStreamStop {
 public:
  ChatStreamEnd reason() const { return reason_.load(); }
  bool stopped() const { return reason() != ChatStreamEnd::None; }
  void stop(ChatStreamEnd why) {
    ChatStreamEnd none = ChatStreamEnd::None;
    reason_.compare_exchange_strong(none, why);
  }

 private:
  std::atomic<ChatStreamEnd> reason_{ChatStreamEnd::None};
};

class ChatStreams {
 private:
  struct Item {
    std::string conversation_id;
    ChatStreamStop stop;
  };

 public:
  // One stream's place in the table, from its start to its end (when this goes).
  class Entry {
   public:
    Entry(Entry&& other) noexcept;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    Entry& operator=(Entry&&) = delete;
    ~Entry();
    const ChatStreamStop& stop() const { return item_->stop; }

   private:
    friend class ChatStreams;
    Entry(ChatStreams* table, std::list<Item>::iterator item) : table_(table), item_(item) {}
    ChatStreams* table_;
    std::list<Item>::iterator item_;
  };

  // A stream of `conversation_id` starts. Once the app is closing it starts ended.
  Entry enter(const std::string& conversation_id);
  // Ends the streams of that conversation, which has gone. Does not wait.
  void end_conversation(const std::string& conversation_id);
  // Ends every stream, and those that start from now on, for the app's closing; waits until they have
  // ended (and kept what came) or `bound` has passed. Answers how many were still running then.
  std::size_t end_all(std::chrono::milliseconds bound);
  std::size_t running() const;

 private:
  void leave(std::list<Item>::iterator item);

  mutable std::mutex mutex_;
  std::condition_variable left_;
  std::list<Item> items_;
  bool closing_ = false;
};

}  // namespace kestrune
