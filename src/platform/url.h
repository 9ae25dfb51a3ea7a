// Percent escaping of the parts of an address (query values, path segments).
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// Every byte except ASCII letters, digits and "-", ".", "_", "~" as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

}  // namespace kestrune
