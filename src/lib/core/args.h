// Reading a command's named arguments, with the exact argument-error texts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace kestrune {

// A command's failure; its text is the rejection the front end sees, unchanged.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the arguments of one call. Every reader throws CommandError with
// "invalid args `<key>` for command `<name>`: <cause>" on an absent required key or a mistyped value.
// Optional readers give nullopt for an absent key or null. Keys nobody reads are ignored.
class Args {
 public:
  Args(const Json& object, std::string command);

  const std::string& command() const { return command_; }

  std::string text(const char* key) const;
  std::optional<std::string> optional_text(const char* key) const;
  bool boolean(const char* key) const;
  std::optional<bool> optional_boolean(const char* key) const;
  std::uint32_t u32(const char* key) const;
  std::optional<std::uint32_t> optional_u32(const char* key) const;
  double f64(const char* key) const;
  std::optional<double> optional_f64(const char* key) const;
  std::vector<std::string> text_list(const char* key) const;
  std::map<std::string, std::string> text_map(const char* key) const;
  // Any JSON value; null is accepted, an absent key is not.
  Json any(const char* key) const;
  // A list whose items may be any JSON value.
  std::vector<Json> any_list(const char* key) const;

  // A record read by `reader`, which throws JsonError describing the mismatch.
  template <typename Reader>
  auto record(const char* key, Reader&& reader) const -> decltype(reader(std::declval<const Json&>())) {
    const Json& value = required(key);
    try {
      return reader(value);
    } catch (const JsonError& e) {
      fail(key, e.what());
    }
  }

 private:
  const Json& required(const char* key) const;
  const Json* present(const char* key) const;  // null for absent or JSON null
  [[noreturn]] void fail(const char* key, const std::string& cause) const;
  template <typename T, typename Fn>
  T read(const char* key, Fn&& fn) const;
  template <typename T, typename Fn>
  std::optional<T> read_optional(const char* key, Fn&& fn) const;

  const Json& object_;
  std::string command_;
};

}  // namespace kestrune
