// The chat stream's line reader with random piece boundaries, and the reading of each payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "chat/stream.h"

using namespace kestrune;

namespace {

std::vector<std::string> drain(SseLineBuffer& lines) {
  std::vector<std::string> out;
  while (auto payload = lines.next_payload()) out.push_back(std::move(*payload));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::size_t> cuts;
  for (int i = input.ConsumeIntegralInRange(0, 8); i > 0; --i) cuts.push_back(input.ConsumeIntegralInRange<std::size_t>(0, 64));
  const std::string body = input.ConsumeRemainingBytesAsString();

  SseLineBuffer whole;
  whole.feed(body);
  const auto expected = drain(whole);

  SseLineBuffer pieces;
  std::vector<std::string> got;
  std::size_t at = 0;
  for (std::size_t i = 0; at < body.size(); ++i) {
    std::size_t n = cuts.empty() ? body.size() : cuts[i % cuts.size()] + 1;
    pieces.feed(std::string_view(body).substr(at, n));
    at += n;
    for (auto& payload : drain(pieces)) got.push_back(std::move(payload));
  }
  // Where the network cuts the body never changes what is read.
  if (got != expected) std::abort();
  for (const auto& payload : got) parse_sse_chunk(payload);
  return 0;
}
