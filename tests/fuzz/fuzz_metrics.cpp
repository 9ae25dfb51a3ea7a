// The Prometheus text of llama-server's /metrics.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/probes.h"

// Nothing is caught here, so an exception from reading the text or writing the metrics out ends
// the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto metrics = kestrune::parse_metrics(std::string_view(reinterpret_cast<const char*>(data), size));
  kestrune::dump_compact(metrics.to_json());
  return 0;
}
