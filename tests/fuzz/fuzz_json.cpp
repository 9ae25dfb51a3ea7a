// The strict JSON reader and its typed readers, in both key modes and with numbers kept as written, and the
// page's surrogate repair.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json.h"

using namespace kestrune;

namespace {

void read_every_way(const Json& value) {
  auto attempt = [&](auto&& reader) {
    try {
      reader(value);
    } catch (const JsonError&) {
    }
  };
  attempt(read_text);
  attempt(read_bool);
  attempt(read_u16);
  attempt(read_u32);
  attempt(read_u64);
  attempt(read_i32);
  attempt(read_i64);
  attempt(read_f64);
  attempt(read_text_list);
  attempt(read_text_map);
  describe(value);
}

// Infinity has no JSON form (it is written as null).
bool all_finite(const Json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (!all_finite(item)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto mode : {RepeatedKeys::Refuse, RepeatedKeys::LastWins}) {
    Json value;
    try {
      value = parse_strict(text, mode);
    } catch (const JsonError&) {
      continue;
    }
    read_every_way(value);
    if (value.is_structured()) {
      for (const auto& item : value) read_every_way(item);
    }
    // What is written out reads back as the same value.
    const std::string written = dump_compact(value);
    if (all_finite(value) && parse_strict(written) != value) std::abort();
    if (to_free(to_ordered(value)) != value) std::abort();
    dump_pretty(to_ordered(value));
    // Read again with the numbers' text kept: the pretty text names the same value, reads back to the same
    // texts, and is the ordinary pretty text where no number's text was kept.
    const Json kept = parse_strict(text, mode, Numbers::Text);
    const std::string pretty = dump_pretty_sorted(kept);
    if (parse_strict(pretty) != value) std::abort();
    if (parse_strict(pretty, RepeatedKeys::Refuse, Numbers::Text) != kept) std::abort();
    if (dump_pretty_sorted(value) != dump_pretty(to_ordered(value))) std::abort();
  }
  // Repairing lone surrogates never makes readable text unreadable, and leaves text without escapes alone.
  const std::string repaired = replace_lone_surrogate_escapes(text);
  if (text.find('\\') == std::string_view::npos && repaired != text) std::abort();
  bool readable = true;
  try {
    parse_strict(text);
  } catch (const JsonError&) {
    readable = false;
  }
  if (readable) {
    try {
      parse_strict(repaired);
    } catch (const JsonError&) {
      std::abort();
    }
  }
  return 0;
}
