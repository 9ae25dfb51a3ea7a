/*
 * Checks time formatting and UTF-8 repair against tables of exact expected texts. The formatter is
 * fed both as seconds plus nanoseconds and as a clock time point, while the current-time text is
 * checked by its shape alone because its value changes. In the UTF-8 table a row goes through both
 * the repairer and the validator, so the two have to agree on what is well formed.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/utf8.h"

namespace kestrune {
namespace {

TEST(Rfc3339Text, FractionDigitsAndCalendar) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    const char* text;
  };
  // The fraction takes the shortest of no, three, six or nine digits that loses nothing:
  // 120'000'000 ns prints as .120 and 1'000 ns as .000001. A nanosecond count of a full second is
  // out of range and yields an empty text, not an exception.
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {1700000000, 0, "2023-11-14T22:13:20+00:00"},
      {1700000000, 500'000'000, "2023-11-14T22:13:20.500+00:00"},
      {1700000000, 120'000'000, "2023-11-14T22:13:20.120+00:00"},
      {1700000000, 1'000, "2023-11-14T22:13:20.000001+00:00"},
      {1700000000, 123'456'000, "2023-11-14T22:13:20.123456+00:00"},
      {1700000000, 1, "2023-11-14T22:13:20.000000001+00:00"},
      {1700000000, 999'999'999, "2023-11-14T22:13:20.999999999+00:00"},
      {951782400, 0, "2000-02-29T00:00:00+00:00"},
      {-1, 0, "1969-12-31T23:59:59+00:00"},
      {253402300799, 0, "9999-12-31T23:59:59+00:00"},
      {253402300800, 0, ""},  // year 10000 has no RFC 3339 form
      {0, 1'000'000'000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(c.seconds, c.nanos), c.text) << c.seconds << " " << c.nanos;
}

TEST(Rfc3339Text, TimePointsBeforeAndAfterTheEpoch) {
  using namespace std::chrono;
  // One nanosecond before the epoch has to floor to second -1 with 999'999'999 ns left over;
  // truncating toward zero would give second 0 and a negative fraction.
  EXPECT_EQ(format_rfc3339_utc(system_clock::time_point(nanoseconds(-1))), "1969-12-31T23:59:59.999999999+00:00");
  EXPECT_EQ(format_rfc3339_utc(system_clock::time_point(milliseconds(1700000000250))),
            "2023-11-14T22:13:20.250+00:00");
  const std::string now = now_rfc3339();
  // 25 is 19 characters of date and time plus 6 of offset, the shortest form without a fraction.
  // It is an ASSERT because the lines below index into the text.
  ASSERT_GE(now.size(), 25u);
  EXPECT_EQ(now.substr(now.size() - 6), "+00:00");
  EXPECT_EQ(now[10], 'T');
}

TEST(Utf8Lossy, ReplacesEachIllFormedSequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain.gguf", "plain.gguf"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"bad\xFF.gguf", "bad" + r + ".gguf"},
      {"\xC0\xAF", r + r},                   // overlong form: two stray bytes
      {"\xE2\x82", r},                       // cut short at the end: one replacement
      {"\xE2\x82x", r + "x"},                // cut short before ASCII
      {"\xED\xA0\x80", r + r + r},           // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},   // above U+10FFFF
      {"\xF0\x9F\x98", r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    // Valid text is exactly the text the decoder leaves alone.
    EXPECT_EQ(utf8_valid(c.in), c.in == c.out) << c.in;
  }
  EXPECT_TRUE(utf8_valid(""));
  EXPECT_TRUE(utf8_valid("\xF4\x8F\xBF\xBF"));  // U+10FFFF, the last code point
  EXPECT_FALSE(utf8_valid("\xE0\x80\x80"));      // overlong three-byte form
  EXPECT_FALSE(utf8_valid("ok\x80"));              // a stray continuation byte
}

}  // namespace
}  // namespace kestrune
