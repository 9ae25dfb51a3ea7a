#include "platform/utf8.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace kestrune {

std::string_view utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t cut = max;
  // Step back over continuation bytes so the cut never splits a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The sequence that starts at in[i] (not ASCII): how long a well-formed one with that first byte is (0 for a
// byte that never starts one), and how many of its bytes are there and allowed (`matched`, at least 1).
// Overlong forms, surrogates and code points above U+10FFFF are ruled out by the second byte's range.
std::size_t sequence_at(std::string_view in, std::size_t i, std::size_t& matched) {
  const auto b = static_cast<unsigned char>(in[i]);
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
    matched = 1;
    return 0;
  }
  std::size_t k = 1;
  while (k < len && i + k < in.size()) {
    auto c = static_cast<unsigned char>(in[i + k]);
    unsigned char l = k == 1 ? lo : 0x80;
    unsigned char h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) break;
    ++k;
  }
  matched = k;
  return len;
}
}  // namespace

bool utf8_valid(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t matched = 0;
    if (sequence_at(text, i, matched) != matched) return false;
    i += matched;
  }
  return true;
}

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
    std::size_t k = 0;
    const std::size_t len = sequence_at(in, i, k);
    if (k == len) {
      out.append(in.substr(i, len));
      i += len;
    } else if (len != 0 && i + k == n && !final) {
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

namespace kestrune {

namespace {

// The locale whose character tables cover all of Unicode; made once, never freed.
locale_t unicode_locale() {
  static const locale_t locale = [] {
    locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!made) made = ::newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    return made;
  }();
  return locale;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string utf8_lower(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  const locale_t locale = unicode_locale();
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    auto lead = static_cast<unsigned char>(valid[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    i += length;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp));
    } else {
      char32_t lower = locale ? static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), locale)) : cp;
      append_utf8(out, lower);
    }
  }
  return out;
}

}  // namespace kestrune
