// UTF-8 text from raw bytes (file names, peer output).
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// `bytes` as valid UTF-8: every ill-formed sequence (each maximal prefix of a valid sequence, or a single
// stray byte) becomes U+FFFD; valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kestrune
