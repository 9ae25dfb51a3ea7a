/*
 * Cuts a stream of output bytes into log lines, whatever the sizes of the reads. feed decodes the
 * bytes, appends them to pending_ and lets take_lines remove the finished lines; the unfinished
 * rest waits there for the next call. When that rest grows past the limit it is cut, and skipping_
 * makes later calls drop text until a line end appears. finish must come last, as it flushes the
 * decoder and the waiting text.
 */
#include "server/log_lines.h"

#include <cstdint>

namespace kestrune {

namespace {


bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at text[i] (valid UTF-8) and its length.
std::uint32_t code_point_at(std::string_view text, std::size_t i, std::size_t& length) {
  auto b = static_cast<unsigned char>(text[i]);
  std::uint32_t c;
  if (b < 0x80) {
    length = 1;
    return b;
  }
  if (b < 0xE0) {
    length = 2;
    c = b & 0x1F;
  } else if (b < 0xF0) {
    length = 3;
    c = b & 0x0F;
  } else {
    length = 4;
    c = b & 0x07;
  }
  // Each continuation byte adds six bits: E3 80 80 starts with 3, becomes 0xC0 and then 0x3000,
  // the ideographic space.
  for (std::size_t k = 1; k < length && i + k < text.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return c;
}

}  // namespace

std::vector<std::string> LogLineSplitter::feed(std::string_view bytes) {
  const std::string text = decoder_.feed(bytes);
  std::string_view rest = text;
  if (skipping_) {
    // The rest of a line cut to its first kMaxLogLineBytes is dropped up to its line end.
    auto end = rest.find_first_of("\r\n");
    if (end == std::string_view::npos) return {};
    skipping_ = false;
    // The line end itself stays in the text, so that take_lines finishes the cut line still
    // waiting in pending_.
    rest.remove_prefix(end);
  }
  pending_ += rest;
  std::vector<std::string> lines = take_lines();
  if (pending_.size() > kMaxLogLineBytes) {
    pending_.resize(utf8_prefix(pending_, kMaxLogLineBytes).size());
    skipping_ = true;
  }
  return lines;
}

std::vector<std::string> LogLineSplitter::finish() {
  std::string tail = decoder_.finish();
  // While skipping, the decoder's leftover belongs to the dropped part of the line and must not be
  // joined to the kept start.
  if (!skipping_) pending_ += tail;
  skipping_ = false;
  std::vector<std::string> lines = take_lines();
  std::string last = trim_unicode_space(utf8_prefix(pending_, kMaxLogLineBytes));
  pending_.clear();
  if (!last.empty()) lines.push_back(std::move(last));
  return lines;
}

std::vector<std::string> LogLineSplitter::take_lines() {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = pending_.find_first_of("\r\n", start);
    if (end == std::string::npos) break;
    std::string line = trim_unicode_space(utf8_prefix(std::string_view(pending_).substr(start, end - start), kMaxLogLineBytes));
    if (!line.empty()) lines.push_back(std::move(line));
    // CR and LF together count as one line end. If a read stops between them, the LF arrives later
    // as the end of an empty line, which is dropped.
    start = end + (pending_[end] == '\r' && end + 1 < pending_.size() && pending_[end + 1] == '\n' ? 2 : 1);
  }
  pending_.erase(0, start);
  return lines;
}

std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 1;
    if (!is_unicode_space(code_point_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes (10xxxxxx) to the first byte of the last character, since
    // code_point_at has to start there.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 1;
    if (!is_unicode_space(code_point_at(text, start, len))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace kestrune
