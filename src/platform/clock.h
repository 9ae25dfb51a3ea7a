// UTC date-times as RFC 3339 text.
#pragma once

#include <cstdint>
#include <string>

namespace kestrune {

// "2026-12-16T12:29:26+00:00", with a fraction of 3, 6 or 9 digits as needed (none when it is zero).
std::string format_rfc3339(std::int64_t seconds, std::uint32_t nanoseconds);
// The current UTC time in that form.
std::string now_rfc3339();

}  // namespace kestrune
