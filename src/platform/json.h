// JSON helpers shared by every subsystem.
//
// Json  (nlohmann::json)         free-form values; object keys come out in byte order at every depth.
// OJson (nlohmann::ordered_json) records; fields come out in the order they were set (declaration order).
//
// Outside input (files, peers, the page) is read with parse_strict, which rejects a key given twice and
// anything after the value, and the typed readers below, which reject wrong types, fractions for integers
// and out-of-range numbers with a description of the mismatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// A value that cannot be read as what the reader expected.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The deepest nesting of arrays and objects a reader accepts. Values are copied and written out
// recursively, so a peer must not be able to choose the depth of that recursion.
inline constexpr std::size_t kJsonMaxDepth = 512;

// What a reader does with an object key given twice.
enum class RepeatedKeys {
  Refuse,   // a parse error (files, the page, MCP peers)
  LastWins, // the last value counts, as a plain JSON reader does (text a model wrote)
};

// What a reader makes of a number.
enum class Numbers {
  Values,  // integers and floating point values
  Text,    // a binary value holding the number's text exactly as written (read to be written back with
           // dump_pretty_sorted, which keeps "1.10" and integers beyond 64 bits as they were)
};

// Parses exactly one JSON value surrounded by optional JSON whitespace. Throws JsonError on malformed
// text, an empty text, trailing characters, nesting deeper than kJsonMaxDepth, and (with Refuse) an object
// key given twice or a leading byte-order mark. With LastWins a leading byte-order mark is skipped.
Json parse_strict(std::string_view text, RepeatedKeys repeated = RepeatedKeys::Refuse,
                  Numbers numbers = Numbers::Values);

// `text` with every \u escape of a lone UTF-16 surrogate (one not forming a pair) replaced by \ufffd, so
// that text cut in the middle of a character by a JavaScript page still reads. Other text is unchanged.
std::string replace_lone_surrogate_escapes(std::string_view text);

// "string \"abc\"", "integer `-1`", "floating point `1.5`", "boolean `true`", "null", "map", "sequence".
std::string describe(const Json& value);

// "invalid type: <describe(value)>, expected <what>"
[[noreturn]] void throw_type_error(const Json& value, std::string_view expected);

std::string read_text(const Json& value);
bool read_bool(const Json& value);
std::uint16_t read_u16(const Json& value);
std::uint32_t read_u32(const Json& value);
std::uint64_t read_u64(const Json& value);
std::int32_t read_i32(const Json& value);
std::int64_t read_i64(const Json& value);
double read_f64(const Json& value);  // integers are accepted
std::vector<std::string> read_text_list(const Json& value);
std::map<std::string, std::string> read_text_map(const Json& value);

// Converts a free-form value into a record value; the keys keep the byte order they had.
OJson to_ordered(const Json& value);
// Converts a record value into a free-form value (keys then sort in byte order).
Json to_free(const OJson& value);

// Compact text, as sent over the wire and stored in files. Invalid UTF-8 is replaced, never thrown on.
std::string dump_compact(const Json& value);
std::string dump_compact(const OJson& value);
// Two-space pretty text without a trailing newline.
std::string dump_pretty(const OJson& value);
// The same for a free-form value (keys in byte order at every depth); a binary value, which only a number
// read with Numbers::Text is, is written as the text it holds.
std::string dump_pretty_sorted(const Json& value);

}  // namespace kestrune
