// Turning a server's raw output bytes into log lines: lossy UTF-8 decoding that keeps a character split
// between two reads whole, line ends of CR, LF or CRLF, white space trimmed, blank lines dropped, and every
// line cut to its first kMaxLogLineBytes (lib/core/log_feed.h), so no output makes the pending text grow.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/core/log_feed.h"
#include "platform/utf8.h"

namespace kestrune {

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
  bool skipping_ = false;  // inside the dropped rest of a line that was too long
};

// `text` without Unicode white space (the White_Space property) at either end. `text` must be valid UTF-8.
std::string trim_unicode_space(std::string_view text);

}  // namespace kestrune
