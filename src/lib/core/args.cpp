/*
 * Gives command handlers typed access to a JSON argument object. The public readers pass a
 * conversion function to read or read_optional, which look the key up through required or present
 * and turn a JsonError into a CommandError naming key and command. Args borrows the object, which
 * must outlive it.
 */
#include "lib/core/args.h"

namespace kestrune {

namespace {
// A static object, because Args keeps a reference and a temporary would be gone after the
// constructor.
const Json& empty_object() {
  static const Json empty = Json::object();
  return empty;
}
}  // namespace

// Arguments that are not an object, such as null, count as empty: required keys are then reported
// missing and optional ones give nullopt.
Args::Args(const Json& object, std::string command)
    : object_(object.is_object() ? object : empty_object()), command_(std::move(command)) {}

void Args::fail(const char* key, const std::string& cause) const {
  throw CommandError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + cause);
}

// A key holding null counts as present here, so the conversion function decides whether null is
// acceptable.
const Json& Args::required(const char* key) const {
  auto it = object_.find(key);
  if (it == object_.end()) fail(key, "command " + command_ + " missing required key " + key);
  return *it;
}

const Json* Args::present(const char* key) const {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

// The lookup stays outside the try, as its CommandError already has the full text. No return
// follows the catch because fail never returns.
template <typename T, typename Fn>
T Args::read(const char* key, Fn&& fn) const {
  const Json& value = required(key);
  try {
    return fn(value);
  } catch (const JsonError& e) {
    fail(key, e.what());
  }
}

// Only an absent key or null gives nullopt; a value of the wrong type is still an error.
template <typename T, typename Fn>
std::optional<T> Args::read_optional(const char* key, Fn&& fn) const {
  const Json* value = present(key);
  if (!value) return std::nullopt;
  try {
    return fn(*value);
  } catch (const JsonError& e) {
    fail(key, e.what());
  }
}

std::string Args::text(const char* key) const { return read<std::string>(key, read_text); }
std::optional<std::string> Args::optional_text(const char* key) const {
  return read_optional<std::string>(key, read_text);
}
bool Args::boolean(const char* key) const { return read<bool>(key, read_bool); }
std::optional<bool> Args::optional_boolean(const char* key) const { return read_optional<bool>(key, read_bool); }
std::uint32_t Args::u32(const char* key) const { return read<std::uint32_t>(key, read_u32); }
std::optional<std::uint32_t> Args::optional_u32(const char* key) const {
  return read_optional<std::uint32_t>(key, read_u32);
}
double Args::f64(const char* key) const { return read<double>(key, read_f64); }
std::optional<double> Args::optional_f64(const char* key) const { return read_optional<double>(key, read_f64); }
std::vector<std::string> Args::text_list(const char* key) const {
  return read<std::vector<std::string>>(key, read_text_list);
}
std::map<std::string, std::string> Args::text_map(const char* key) const {
  return read<std::map<std::string, std::string>>(key, read_text_map);
}
Json Args::any(const char* key) const { return required(key); }
std::vector<Json> Args::any_list(const char* key) const {
  return read<std::vector<Json>>(key, [](const Json& v) {
    // Checked before iterating, so that a value of another kind is reported and not turned into a
    // list.
    if (!v.is_array()) throw_type_error(v, "a sequence");
    return std::vector<Json>(v.begin(), v.end());
  });
}

}  // namespace kestrune
