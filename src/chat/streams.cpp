/*
 * Keeps one list item per running stream, held by an Entry whose destructor takes it out again.
 * Ending a stream only sets a stop reason on its item, which the stream has to watch for itself.
 * One mutex guards the list and the closing flag.
 */
#include "chat/streams.h"

namespace kestrune {

ChatStreams::Entry::Entry(Entry&& other) noexcept : table_(other.table_), item_(other.item_) { other.table_ = nullptr; }

ChatStreams::Entry::~Entry() {
  if (table_) table_->leave(item_);
}

ChatStreams::Entry ChatStreams::enter(const std::string& conversation_id) {
  std::lock_guard lock(mutex_);
  items_.emplace_back();
  auto item = std::prev(items_.end());
  item->conversation_id = conversation_id;
  if (closing_) item->stop.stop(ChatStreamEnd::AppClosed);
  return Entry(this, item);
}

void ChatStreams::end_conversation(const std::string& conversation_id) {
  std::lock_guard lock(mutex_);
  for (auto& item : items_) {
    if (item.conversation_id == conversation_id) item.stop.stop(ChatStreamEnd::ConversationDeleted);
  }
}

std::size_t ChatStreams::end_all(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  closing_ = true;
  for (auto& item : items_) item.stop.stop(ChatStreamEnd::AppClosed);
  // The wait gives up the mutex while it sleeps; leave() needs it to erase items, and the list
  // could not empty otherwise.
  left_.wait_for(lock, bound, [this] { return items_.empty(); });
  return items_.size();
}

std::size_t ChatStreams::running() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

void ChatStreams::leave(std::list<Item>::iterator item) {
  {
    std::lock_guard lock(mutex_);
    items_.erase(item);
  }
  left_.notify_all();
}

}  // namespace kestrune
