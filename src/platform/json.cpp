/*
 * Turns outside text into checked JSON values and writes values back out as text. parse_strict
 * drives nlohmann's SAX parser with StrictBuilder, which assembles the tree itself so that it can
 * stop at a repeated key or at one level too many; what it recorded then decides the error thrown.
 * When numbers are to be kept as written, a scan ahead of the parser lists their texts and the
 * builder takes them one by one, so both passes must meet the same numbers in the same order. The
 * typed readers, the converters and the writers work on a finished tree and keep no state between
 * calls.
 */
#include "platform/json.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace kestrune {

namespace {

// SAX handler that builds the value like nlohmann's own DOM parser, but refuses a repeated key.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // `number_texts`, when given, holds the text of every number of the input in order; each number then
  // becomes a binary value holding its text.
  StrictBuilder(Json& root, RepeatedKeys repeated, const std::vector<std::string_view>* number_texts)
      : root_(root), repeated_(repeated), number_texts_(number_texts) {}

  // An event that returns true lets the parser go on; false ends the parse and makes sax_parse
  // return false.
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put_number(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put_number(Json(v)); }
  // The parser's own copy of the number text is ignored here: in text mode put_number takes the
  // spelling from the list made beforehand, which covers integers too.
  bool number_float(number_float_t v, const string_t&) { return put_number(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  // JSON text has no binary values; the handler interface of nlohmann merely demands the method.
  bool binary(binary_t&) { return put(Json(nullptr)); }

  bool start_object(std::size_t) {
    // Checked before anything is placed, so a refused bracket leaves no trace in the tree.
    if (too_deep()) return false;
    Json* slot = place(Json::object());
    stack_.push_back(slot);
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) {
    // With LastWins the test stops at its first half and no key is recorded; place() then
    // overwrites the earlier value. {"a":1,"a":2} fails here under Refuse and gives 2 under
    // LastWins.
    if (repeated_ == RepeatedKeys::Refuse && !keys_.back().insert(k).second) {
      error_ = "duplicate field `" + k + "`";
      return false;
    }
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (too_deep()) return false;
    Json* slot = place(Json::array());
    stack_.push_back(slot);
    // An array has no keys, but an empty set is pushed all the same, so that keys_ and stack_ keep
    // the same height and keys_.back() belongs to the innermost open container.
    keys_.emplace_back();
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    // nlohmann prefixes its messages with "[json.exception.parse_error.101] "; drop the tag.
    if (auto pos = error_.find("] "); pos != std::string::npos && error_.rfind("[json.exception", 0) == 0) {
      // The test for the prefix alone, without the error's number, also strips the tag of other
      // kinds, such as the out-of-range error for a number like 1e999.
      error_ = error_.substr(pos + 2);
    }
    return false;
  }

  const std::string& error() const { return error_; }
  bool nesting_exceeded() const { return nesting_exceeded_; }

 private:
  bool too_deep() {
    // stack_ holds the containers still open: with a limit of 512 the 512th opens at size 511, and
    // the 513th is refused at size 512.
    if (stack_.size() < kJsonMaxDepth) return false;
    nesting_exceeded_ = true;
    return true;
  }

  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  bool put_number(Json v) {
    // Without a list, or once it is used up, the parsed value itself is stored.
    if (!number_texts_ || next_number_ >= number_texts_->size()) return put(std::move(v));
    const std::string_view text = (*number_texts_)[next_number_++];
    return put(Json::binary(Json::binary_t::container_type(text.begin(), text.end())));
  }
  // Stores a value where the parser stands (the root, the end of the open array, or the pending
  // key of the open object) and returns its address, which the start events push on stack_. The
  // address stays good while the container is open, because its parent gets no further element
  // until it is closed.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    // Finds the slot of a repeated key or makes a new one; the assignment replaces an earlier
    // object or array whole and does not merge the two.
    auto& slot = (*top)[pending_key_];
    slot = std::move(v);
    return &slot;
  }

  Json& root_;
  RepeatedKeys repeated_;
  const std::vector<std::string_view>* number_texts_;
  std::size_t next_number_ = 0;
  bool nesting_exceeded_ = false;
  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> keys_;
  // One key is enough even with nesting: a nested object is placed under its key before its own
  // keys arrive and overwrite this.
  std::string pending_key_;
  std::string error_;
};

// Replacing invalid UTF-8 matters here because the result goes into error texts: a strict dump
// would throw its own exception in place of the JsonError being built.
std::string quote(const std::string& s) { return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace); }

template <typename T>
T read_integer(const Json& value, std::string_view name) {
  // Must come before the test below, since nlohmann counts unsigned values as integers too. The
  // parser stores 5 as unsigned and -5 as signed. For a u16, 70000 is above 65535 and throws
  // "invalid value: integer `70000`, expected u16".
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      throw JsonError("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name));
    }
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    // The upper bound is compared unsigned so that it also works for 64-bit unsigned targets; the
    // v > 0 guard keeps a negative number from turning into a huge unsigned one there.
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
      throw JsonError("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name));
    }
    return static_cast<T>(v);
  }
  // Floating point values end here as well, even 1.0.
  throw_type_error(value, name);
}

// The parse error for the bracket that opens level kJsonMaxDepth + 1, placed as the parser places its own.
std::string nesting_error(std::string_view text) {
  // The SAX events carry no position, so the text is walked a second time, counting the open
  // brackets that stand outside strings.
  std::size_t depth = 0;
  std::size_t line = 1;
  std::size_t column = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string.
        ++i;
        ++column;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonMaxDepth) break;
    } else if (c == ']' || c == '}') {
      // Keeps the unsigned count from wrapping below 0.
      if (depth > 0) --depth;
    }
  }
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": syntax error while parsing value - nesting deeper than " + std::to_string(kJsonMaxDepth) + " levels";
}

// The text of every number in `text` (JSON that parses), in the order the parser meets them.
std::vector<std::string_view> number_texts(std::string_view text) {
  std::vector<std::string_view> out;
  // Looser than the JSON grammar, which is enough: in text that parses, a number is followed by a
  // space, a comma, a closing bracket or the end. The "e" of true cannot start a number, because a
  // scan begins only at a minus sign or a digit.
  auto in_number = [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // Digits inside strings and keys must not be listed, or every later number would get the
      // wrong text. An escaped quote is stepped over together with its backslash.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t start = i;
      while (i < text.size() && in_number(text[i])) ++i;
      // The pieces are views into `text`, which must outlive them. [1, "2", -3.50] gives "1" and
      // "-3.50".
      out.push_back(text.substr(start, i - start));
    } else {
      ++i;
    }
  }
  return out;
}

// `indent` is that of the line on which the value opens; its children stand two spaces further in.
// The recursion goes as deep as the value does.
void write_pretty(const Json& value, std::size_t indent, std::string& out) {
  const bool object = value.is_object();
  // Asked first, because a binary value is not structured and would otherwise reach dump_compact,
  // which writes it as an object of bytes.
  if (value.is_binary()) {
    out.append(value.get_binary().begin(), value.get_binary().end());
  } else if (!value.is_structured()) {
    out += dump_compact(value);
  } else if (value.empty()) {
    out += object ? "{}" : "[]";
  } else {
    out += object ? "{\n" : "[\n";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ",\n";
      first = false;
      out.append(indent + 2, ' ');
      // key() may be called on an object's iterator only; nlohmann throws for an array's.
      if (object) out += dump_compact(Json(it.key())) + ": ";
      write_pretty(it.value(), indent + 2, out);
    }
    out += '\n';
    out.append(indent, ' ');
    out += object ? '}' : ']';
  }
}

bool high_surrogate(unsigned v) { return v >= 0xD800 && v <= 0xDBFF; }
bool low_surrogate(unsigned v) { return v >= 0xDC00 && v <= 0xDFFF; }

// The code unit of a \uXXXX escape starting at `at` (the backslash), or nullopt when there is none.
std::optional<unsigned> unicode_escape(std::string_view text, std::size_t at) {
  // The length test also covers an `at` beyond the end, as when the caller looks for a second
  // escape right after the last one.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned v = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const char c = text[k];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
  }
  return v;
}

}  // namespace

Json parse_strict(std::string_view text, RepeatedKeys repeated, Numbers numbers) {
  // The parser below would skip a leading UTF-8 byte-order mark; only JSON whitespace may surround a value.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    if (repeated == RepeatedKeys::Refuse) throw JsonError("expected value at line 1 column 1");
    text.remove_prefix(3);
  }
  Json root;
  std::vector<std::string_view> texts;
  if (numbers == Numbers::Text) texts = number_texts(text);
  StrictBuilder builder(root, repeated, numbers == Numbers::Text ? &texts : nullptr);
  // The last argument makes the parser insist on the end of input after the value, so "1 2" fails.
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok) {
    // Asked first because a refusal for depth comes from the builder, not from the parser, and
    // leaves error() empty.
    if (builder.nesting_exceeded()) throw JsonError(nesting_error(text));
    throw JsonError(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return root;
}

std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      // Copy up to the next escape in one go.
      auto next = text.find('\\', i);
      if (next == std::string_view::npos) next = text.size();
      out.append(text.substr(i, next - i));
      i = next;
      continue;
    }
    auto unit = unicode_escape(text, i);
    if (!unit || !(high_surrogate(*unit) || low_surrogate(*unit))) {
      // Any other escape (or a stray backslash) is kept with the character it escapes.
      out.append(text.substr(i, std::min<std::size_t>(2, text.size() - i)));
      // Taking both characters keeps an escaped backslash followed by "ud800" from being read as a
      // surrogate escape.
      i += 2;
      continue;
    }
    if (high_surrogate(*unit)) {
      auto second = unicode_escape(text, i + 6);
      if (second && low_surrogate(*second)) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    out.append("\\ufffd");
    i += 6;
  }
  return out;
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + quote(value.get<std::string>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // A number read with Numbers::Text is a binary value and is described this way.
    default:
      return "unknown value";
  }
}

void throw_type_error(const Json& value, std::string_view expected) {
  throw JsonError("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

std::string read_text(const Json& value) {
  if (!value.is_string()) throw_type_error(value, "a string");
  return value.get<std::string>();
}

bool read_bool(const Json& value) {
  if (!value.is_boolean()) throw_type_error(value, "a boolean");
  return value.get<bool>();
}

std::uint16_t read_u16(const Json& value) { return read_integer<std::uint16_t>(value, "u16"); }
std::uint32_t read_u32(const Json& value) { return read_integer<std::uint32_t>(value, "u32"); }
std::uint64_t read_u64(const Json& value) { return read_integer<std::uint64_t>(value, "u64"); }
std::int32_t read_i32(const Json& value) { return read_integer<std::int32_t>(value, "i32"); }
std::int64_t read_i64(const Json& value) { return read_integer<std::int64_t>(value, "i64"); }

double read_f64(const Json& value) {
  if (value.is_number_float()) return value.get<double>();
  // Integers beyond 2^53 may be rounded to the nearest double.
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  throw_type_error(value, "f64");
}

std::vector<std::string> read_text_list(const Json& value) {
  if (!value.is_array()) throw_type_error(value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value.size());
  // One item that is not a string fails the whole list, and the error describes that item.
  for (const auto& item : value) out.push_back(read_text(item));
  return out;
}

std::map<std::string, std::string> read_text_map(const Json& value) {
  if (!value.is_object()) throw_type_error(value, "a map");
  std::map<std::string, std::string> out;
  for (auto it = value.begin(); it != value.end(); ++it) out.emplace(it.key(), read_text(it.value()));
  return out;
}

OJson to_ordered(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      OJson out = OJson::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = to_ordered(it.value());
      return out;
    }
    case Json::value_t::array: {
      OJson out = OJson::array();
      for (const auto& item : value) out.push_back(to_ordered(item));
      return out;
    }
    case Json::value_t::null:
      return nullptr;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned:
      // Kept apart from the signed case so that values above the signed 64-bit maximum survive.
      return value.get<std::uint64_t>();
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::string:
      return value.get<std::string>();
    // A binary value becomes null here, so a tree read with Numbers::Text loses its numbers on
    // this way.
    default:
      return nullptr;
  }
}

Json to_free(const OJson& value) {
  switch (value.type()) {
    case OJson::value_t::object: {
      Json out = Json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = to_free(it.value());
      return out;
    }
    case OJson::value_t::array: {
      Json out = Json::array();
      for (const auto& item : value) out.push_back(to_free(item));
      return out;
    }
    case OJson::value_t::null:
      return nullptr;
    case OJson::value_t::boolean:
      return value.get<bool>();
    case OJson::value_t::number_integer:
      return value.get<std::int64_t>();
    case OJson::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case OJson::value_t::number_float:
      return value.get<double>();
    case OJson::value_t::string:
      return value.get<std::string>();
    default:
      return nullptr;
  }
}

// An indent of -1 means no line breaks, and false leaves characters beyond ASCII as UTF-8 instead
// of escaping them.
std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump_compact(const OJson& value) { return value.dump(-1, ' ', false, OJson::error_handler_t::replace); }
std::string dump_pretty(const OJson& value) { return value.dump(2, ' ', false, OJson::error_handler_t::replace); }

std::string dump_pretty_sorted(const Json& value) {
  std::string out;
  write_pretty(value, 0, out);
  return out;
}

}  // namespace kestrune
