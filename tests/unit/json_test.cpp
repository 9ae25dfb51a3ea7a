/*
 * Checks the JSON layer from raw text to typed values and back to text. Parsing either refuses
 * repeated keys or keeps the last one, and both modes share the nesting limit. A separate repair
 * step works on the text before parsing, and the typed readers work on values after it. Failures
 * arrive as JsonError, and several tests compare the message itself, so rewording one breaks them.
 */
#include <gtest/gtest.h>

#include "platform/json.h"

namespace kestrune {
namespace {

TEST(StrictJson, AcceptsOneValueWithSurroundingWhitespace) {
  EXPECT_EQ(parse_strict(" \t\r\n{\"a\": [1, 2]} \n"), Json::parse(R"({"a":[1,2]})"));
  EXPECT_EQ(parse_strict("null"), Json(nullptr));
}

TEST(StrictJson, RejectsMalformedInput) {
  // The rows cover truncated input, trailing text, repeated keys at the top and one level down, a
  // raw byte that is not UTF-8, and a leading byte order mark, which this mode refuses even before
  // a valid object.
  for (const char* text : {"", "   ", "{", "{} x", "{}{}", "[1,]", "{\"a\":1,\"a\":2}", "{\"o\":{\"k\":1,\"k\":1}}",
                           "\"\xff\"", "NaN", "01", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF"}) {
    EXPECT_THROW(parse_strict(text), JsonError) << text;
  }
  // The same key in two different objects is fine.
  EXPECT_NO_THROW(parse_strict(R"([{"k":1},{"k":2}])"));
}

TEST(StrictJson, DuplicateKeyIsNamed) {
  try {
    parse_strict(R"({"port":1,"port":2})");
    FAIL();
  } catch (const JsonError& e) {
    EXPECT_STREQ(e.what(), "duplicate field `port`");
  }
}

// Builds balanced brackets around nothing: a depth of 3 gives "[[[]]]".
std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(StrictJson, NestingIsBoundedWithAParseError) {
  // The limit itself is still allowed; the first refused depth is one more.
  EXPECT_NO_THROW(parse_strict(nested(kJsonMaxDepth)));
  EXPECT_NO_THROW(parse_strict(nested(kJsonMaxDepth), RepeatedKeys::LastWins));
  // Far past the limit (a stack's worth of recursion if it were ever copied), in both kinds of brackets
  // and with the limit crossed inside objects and after strings holding brackets.
  std::string objects;
  // Each round opens one object whose key contains a bracket, which is text and not nesting. The 1
  // and the closing braces complete the document, so depth is its only flaw.
  for (int i = 0; i < 100000; ++i) objects += "{\"[k\":";
  objects += "1" + std::string(100000, '}');
  for (const std::string& text : {nested(kJsonMaxDepth + 1), nested(100000), objects}) {
    for (auto mode : {RepeatedKeys::Refuse, RepeatedKeys::LastWins}) {
      try {
        parse_strict(text, mode);
        ADD_FAILURE() << "accepted " << text.substr(0, 20);
      } catch (const JsonError& e) {
        // A match at position 0 means that the message starts with this text. The column is left
        // open because it differs between the inputs.
        EXPECT_EQ(std::string(e.what()).rfind("parse error at line 1, column ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("nesting deeper than 512 levels"), std::string::npos) << e.what();
      }
    }
  }
  try {
    parse_strict(nested(kJsonMaxDepth + 1));
  } catch (const JsonError& e) {
    // Columns count from 1 and the text is all opening brackets up to there, so the 513th bracket,
    // the first beyond 512, sits in column 513. The error points at the bracket that crosses the
    // limit, not at the end of the input.
    EXPECT_NE(std::string(e.what()).find("column 513:"), std::string::npos) << e.what();
  }
}

TEST(StrictJson, RepeatedKeysCanKeepTheLastValue) {
  // The later value replaces the earlier one whole, whatever its type, and the rule also holds
  // inside it: the number 1 gives way to an object in which b is 3.
  EXPECT_EQ(parse_strict(R"({"a":1,"a":{"b":2,"b":3}})", RepeatedKeys::LastWins), Json::parse(R"({"a":{"b":3}})"));
  // This mode skips a leading byte order mark, unlike the refusing one, but text after the value
  // is still an error.
  EXPECT_EQ(parse_strict("\xEF\xBB\xBF[1]", RepeatedKeys::LastWins), Json::parse("[1]"));
  EXPECT_THROW(parse_strict("[1] x", RepeatedKeys::LastWins), JsonError);
}

TEST(StrictJson, LoneSurrogateEscapesReadAsReplacementCharacters) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"(["\ud83d"])", R"(["\ufffd"])"},
      {R"(["a\uDC00b"])", R"(["a\ufffdb"])"},
      {R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},      // a pair stays
      {R"(["\ud83d\ud83d\ude00"])", R"(["\ufffd\ud83d\ude00"])"},
      {R"(["\ude00\ud83d"])", R"(["\ufffd\ufffd"])"},
      {R"(["\\ud83d"])", R"(["\\ud83d"])"},                // an escaped backslash, then plain text
      {R"(["\u00e9\n\ud83d)", R"(["\u00e9\n\ufffd)"},    // cut short: only the escape changes
      {"\\", "\\"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_lone_surrogate_escapes(c.in), c.out) << c.in;
  EXPECT_EQ(parse_strict(replace_lone_surrogate_escapes(R"({"t":"hi \ud83d"})")), Json({{"t", "hi \xEF\xBF\xBD"}}));
}

// The reader is given by name and looked up in the test's lambda, so a row with a new name also
// needs a branch there.
struct ReaderCase {
  const char* json;
  const char* reader;
  const char* error;  // nullptr: accepted
};

TEST(TypedReaders, TypesAndRanges) {
  // A number of the right type but out of range is an "invalid value"; the wrong type is an
  // "invalid type". 4294967295 is the largest u32 and passes, one more does not. 1.0 counts as
  // floating point although it is whole, whereas f64 accepts the integer 3.
  const ReaderCase cases[] = {
      {"5", "u32", nullptr},
      {"4294967295", "u32", nullptr},
      {"4294967296", "u32", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "u32", "invalid value: integer `-1`, expected u32"},
      {"1.5", "u32", "invalid type: floating point `1.5`, expected u32"},
      {"1.0", "u32", "invalid type: floating point `1.0`, expected u32"},
      {"null", "u32", "invalid type: null, expected u32"},
      {"\"8080\"", "u16", "invalid type: string \"8080\", expected u16"},
      {"65536", "u16", "invalid value: integer `65536`, expected u16"},
      {"-2147483648", "i32", nullptr},
      {"-2147483649", "i32", "invalid value: integer `-2147483649`, expected i32"},
      {"3", "f64", nullptr},
      {"-3.25", "f64", nullptr},
      {"true", "f64", "invalid type: boolean `true`, expected f64"},
      {"null", "text", "invalid type: null, expected a string"},
      {"[]", "text", "invalid type: sequence, expected a string"},
      {"{}", "bool", "invalid type: map, expected a boolean"},
  };
  for (const auto& c : cases) {
    Json value = parse_strict(c.json);
    std::string reader = c.reader;
    auto run = [&] {
      if (reader == "u32") read_u32(value);
      else if (reader == "u16") read_u16(value);
      else if (reader == "i32") read_i32(value);
      else if (reader == "f64") read_f64(value);
      else if (reader == "text") read_text(value);
      else if (reader == "bool") read_bool(value);
    };
    if (!c.error) {
      EXPECT_NO_THROW(run()) << c.json << " as " << reader;
      continue;
    }
    try {
      run();
      ADD_FAILURE() << c.json << " as " << reader << " was accepted";
    } catch (const JsonError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST(JsonOrder, FreeFormSortsKeysAndRecordsKeepDeclarationOrder) {
  Json free = parse_strict(R"({"b":{"z":1,"a":2},"a":[{"y":0,"x":0}]})");
  EXPECT_EQ(dump_compact(free), R"({"a":[{"x":0,"y":0}],"b":{"a":2,"z":1}})");
  OJson record = OJson::object();
  record["zeta"] = 1;
  // The free-form value is already sorted, and the conversion keeps that order. The surrounding
  // record keeps the order of insertion, so zeta stays ahead of alpha.
  record["alpha"] = to_ordered(free);
  EXPECT_EQ(dump_compact(record), R"({"zeta":1,"alpha":{"a":[{"x":0,"y":0}],"b":{"a":2,"z":1}}})");
}

}  // namespace
}  // namespace kestrune
