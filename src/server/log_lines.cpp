#include "server/log_lines.h"

#include <cstdint>

namespace kestrune {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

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
  for (std::size_t k = 1; k < length && i + k < text.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return c;
}

}  // namespace

std::string Utf8Decoder::feed(std::string_view bytes) {
  std::string data = std::move(held_);
  held_.clear();
  data.append(bytes);
  return decode(data, false);
}

std::string Utf8Decoder::finish() {
  std::string data = std::move(held_);
  held_.clear();
  return decode(data, true);
}

std::string Utf8Decoder::decode(std::string_view in, bool final) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b == 0xE0) {
      len = 3;
      lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      len = 3;
    } else if (b == 0xED) {
      len = 3;
      hi = 0x9F;
    } else if (b == 0xF0) {
      len = 4;
      lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      len = 4;
    } else if (b == 0xF4) {
      len = 4;
      hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t k = 1;
    while (k < len && i + k < n) {
      auto c = static_cast<unsigned char>(in[i + k]);
      unsigned char l = k == 1 ? lo : 0x80;
      unsigned char h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) break;
      ++k;
    }
    if (k == len) {
      out.append(in.substr(i, len));
      i += len;
    } else if (i + k == n && !final) {
      held_.assign(in.substr(i));  // the rest of this character comes with the next piece
      return out;
    } else {
      out += kReplacement;
      i += k;
    }
  }
  return out;
}

std::vector<std::string> LogLineSplitter::feed(std::string_view bytes) {
  pending_ += decoder_.feed(bytes);
  return take_lines();
}

std::vector<std::string> LogLineSplitter::finish() {
  pending_ += decoder_.finish();
  std::vector<std::string> lines = take_lines();
  std::string last = trim_unicode_space(pending_);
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
    std::string line = trim_unicode_space(std::string_view(pending_).substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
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
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 1;
    if (!is_unicode_space(code_point_at(text, start, len))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace kestrune
