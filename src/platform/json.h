// JSON helpers shared by every subsystem.
//
// Json  (nlohmann::json)         free-form values; object keys come out in byte order at every depth.
// OJson (nlohmann::ordered_json) records; fields come out in the order they were set (declaration order).
//
// Outside input (files, peers, the page) is read with parse_strict, which rejects a key given twice and
// anything after the value, and the typed readers below, which reject wrong types, fractions for integers
// and out-of-range numbers with a description of the mismatch.
#pragma once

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

// Parses exactly one JSON value surrounded by optional JSON whitespace. Throws JsonError on malformed
// text, an empty text, a leading byte-order mark, trailing characters or an object key given twice.
Json parse_strict(std::string_view text);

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

}  // namespace kestrune
