// Small text helpers for line-oriented outside output (tool output, Prometheus text, protocol lines).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// Space, tab, line feed, carriage return, vertical tab and form feed.
constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// `text` without ASCII white space at either end.
std::string_view trim_ascii_space(std::string_view text);

// The runs of `text` between ASCII white space, in order; no empty parts.
std::vector<std::string_view> split_ascii_space(std::string_view text);

// A size in its largest whole binary unit, as limits are written: "8 MiB", "1 GiB", "1000 bytes".
std::string byte_size_text(std::uint64_t bytes);

}  // namespace kestrune
