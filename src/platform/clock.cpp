#include "platform/clock.h"

#include <cstdio>
#include <ctime>

namespace kestrune {

std::string format_rfc3339(std::int64_t seconds, std::uint32_t nanoseconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char base[64];
  std::snprintf(base, sizeof base, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = base;
  if (nanoseconds != 0) {
    char fraction[16];
    if (nanoseconds % 1000000 == 0) std::snprintf(fraction, sizeof fraction, ".%03u", nanoseconds / 1000000);
    else if (nanoseconds % 1000 == 0) std::snprintf(fraction, sizeof fraction, ".%06u", nanoseconds / 1000);
    else std::snprintf(fraction, sizeof fraction, ".%09u", nanoseconds);
    out += fraction;
  }
  return out + "+00:00";
}

std::string now_rfc3339() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return format_rfc3339(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec));
}

}  // namespace kestrune
