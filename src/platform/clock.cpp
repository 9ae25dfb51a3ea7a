/*
 * Turns points in time into RFC 3339 text in UTC. The current time goes through the time_point
 * overload, which splits it into whole seconds and a fraction from 0 to 999,999,999 and passes
 * both to the overload that does the formatting.
 */
#include "platform/clock.h"

#include <cstdio>
#include <ctime>

namespace kestrune {

std::string format_rfc3339_utc(std::int64_t seconds, std::uint32_t nanos) {
  if (nanos >= 1'000'000'000u) return "";
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr) return "";
  long long year = static_cast<long long>(tm.tm_year) + 1900;
  if (year < 0 || year > 9999) return "";  // RFC 3339 has four-digit years only
  char text[48];
  // tm_mon counts from 0, hence the + 1.
  int n = std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d", year, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(text, static_cast<std::size_t>(n));
  if (nanos != 0) {
    // The coarsest unit that divides evenly wins: 120,000,000 gives ".120", and 120,500,000 gives
    // ".120500".
    if (nanos % 1'000'000 == 0) {
      std::snprintf(text, sizeof text, ".%03u", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      std::snprintf(text, sizeof text, ".%06u", nanos / 1'000);
    } else {
      std::snprintf(text, sizeof text, ".%09u", nanos);
    }
    out += text;
  }
  out += "+00:00";
  return out;
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point time) {
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  std::int64_t seconds = since / 1'000'000'000;
  std::int64_t nanos = since % 1'000'000'000;
  // Division truncates towards zero, so 1.5 s before 1970 arrives as -1 s and -500,000,000 ns and
  // becomes -2 s and 500,000,000 ns.
  if (nanos < 0) {  // before 1970: keep the fraction positive, as the calendar reads it
    nanos += 1'000'000'000;
    seconds -= 1;
  }
  return format_rfc3339_utc(seconds, static_cast<std::uint32_t>(nanos));
}

std::string now_rfc3339() { return format_rfc3339_utc(std::chrono::system_clock::now()); }

}  // namespace kestrune
