// Wall-clock time as RFC 3339 text in UTC.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kestrune {

// "2024-05-01T12:30:45+00:00", with the fraction of the second written with the fewest of 3, 6 or 9 digits
// that hold it exactly ("...:45.120+00:00", "...:45.000001+00:00") and left out when it is zero. `nanos`
// must be below 1,000,000,000. Empty text when the time cannot be written as a calendar date.
std::string format_rfc3339_utc(std::int64_t seconds, std::uint32_t nanos);
std::string format_rfc3339_utc(std::chrono::system_clock::time_point time);

// The current time in that form.
std::string now_rfc3339();

}  // namespace kestrune
