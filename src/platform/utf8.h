// UTF-8 text from raw bytes (file names, peer output).
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// The longest prefix of `text` (valid UTF-8) with at most `max` bytes that never ends inside a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max);

// Whether `text` is well-formed UTF-8 throughout (no overlong forms, surrogates or code points past U+10FFFF).
bool utf8_valid(std::string_view text);

// `bytes` as valid UTF-8: every ill-formed sequence (each maximal prefix of a valid sequence, or a single
// stray byte) becomes U+FFFD; valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// Decodes UTF-8 piece by piece. Each invalid sequence (its maximal valid prefix, or one byte) becomes
// U+FFFD; an incomplete sequence at the end of a piece waits for the next piece.
class Utf8Decoder {
 public:
  // The text decoded so far from `bytes` (plus any bytes held back from the previous piece).
  std::string feed(std::string_view bytes);
  // Ends the stream: a sequence still held back is incomplete and becomes U+FFFD.
  std::string finish();

 private:
  std::string decode(std::string_view bytes, bool final);
  std::string held_;
};

}  // namespace kestrune

namespace kestrune {

// `text` lower-cased code point by code point with Unicode's simple case mappings (the UTF-8 locale's
// tables); ill-formed bytes become U+FFFD first.
std::string utf8_lower(std::string_view text);

}  // namespace kestrune
