// Turning a server's raw output bytes into log lines: lossy UTF-8 decoding that keeps a character split
// between two reads whole, line ends of CR, LF or CRLF, white space trimmed, blank lines dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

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

// Cuts decoded text into trimmed, non-empty lines.
class LogLineSplitter {
 public:
  // The complete lines that `bytes` finished, in order.
  std::vector<std::string> feed(std::string_view bytes);
  // At the end of the stream: the last line without a line end, if anything is left of it.
  std::vector<std::string> finish();

 private:
  std::vector<std::string> take_lines();
  Utf8Decoder decoder_;
  std::string pending_;
};

// `text` without Unicode white space (the White_Space property) at either end. `text` must be valid UTF-8.
std::string trim_unicode_space(std::string_view text);

}  // namespace kestrune
