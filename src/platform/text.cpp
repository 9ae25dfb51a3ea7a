/*
 * Trims and splits text as views into the caller's buffer, which must outlive them, and formats
 * byte counts without rounding.
 */
#include "platform/text.h"

#include <array>

namespace kestrune {

std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_ascii_space(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    // Trailing white space leaves start at the end, so no empty part is added.
    if (i > start) parts.push_back(text.substr(start, i - start));
  }
  return parts;
}

std::string byte_size_text(std::uint64_t bytes) {
  constexpr std::array<const char*, 4> units = {"KiB", "MiB", "GiB", "TiB"};
  std::string unit = "bytes";
  std::uint64_t whole = bytes;
  // Divides only while nothing is lost: 8388608 becomes 8192, then 8, giving "8 MiB", while 1536
  // stays "1536 bytes".
  for (std::size_t i = 0; i < units.size() && whole >= 1024 && whole % 1024 == 0; ++i) {
    whole /= 1024;
    unit = units[i];
  }
  return std::to_string(whole) + " " + unit;
}

}  // namespace kestrune
