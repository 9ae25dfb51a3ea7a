#include "platform/utf8.h"

namespace kestrune {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  Utf8Decoder decoder;
  std::string out = decoder.feed(bytes);
  return out + decoder.finish();
}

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

}  // namespace kestrune
