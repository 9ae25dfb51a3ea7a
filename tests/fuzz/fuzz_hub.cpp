// The hub's answers: a model search and a repository's file tree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "registry/registry.h"

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    for (const auto& model : parse_search_answer(body)) {
      extract_display_name(model.id);
      make_description(model.tags, model.id);
    }
  } catch (const JsonError&) {
  }
  try {
    parse_tree_answer(body);
  } catch (const JsonError&) {
  }
  return 0;
}
