#include "platform/json.h"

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

  explicit StrictBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return put(Json(nullptr)); }

  bool start_object(std::size_t) {
    Json* slot = place(Json::object());
    stack_.push_back(slot);
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) {
    if (!keys_.back().insert(k).second) {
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
    Json* slot = place(Json::array());
    stack_.push_back(slot);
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
      error_ = error_.substr(pos + 2);
    }
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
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
    auto& slot = (*top)[pending_key_];
    slot = std::move(v);
    return &slot;
  }

  Json& root_;
  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string pending_key_;
  std::string error_;
};

std::string quote(const std::string& s) { return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace); }

template <typename T>
T read_integer(const Json& value, std::string_view name) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      throw JsonError("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name));
    }
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
      throw JsonError("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name));
    }
    return static_cast<T>(v);
  }
  throw_type_error(value, name);
}

}  // namespace

Json parse_strict(std::string_view text) {
  // The parser below would skip a leading UTF-8 byte-order mark; only JSON whitespace may surround a value.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") throw JsonError("expected value at line 1 column 1");
  Json root;
  StrictBuilder builder(root);
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok) {
    throw JsonError(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return root;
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
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  throw_type_error(value, "f64");
}

std::vector<std::string> read_text_list(const Json& value) {
  if (!value.is_array()) throw_type_error(value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value.size());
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
      return value.get<std::uint64_t>();
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::string:
      return value.get<std::string>();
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

std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump_compact(const OJson& value) { return value.dump(-1, ' ', false, OJson::error_handler_t::replace); }
std::string dump_pretty(const OJson& value) { return value.dump(2, ' ', false, OJson::error_handler_t::replace); }

}  // namespace kestrune
