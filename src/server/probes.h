// Asking the local llama-server how it is doing (health, counters, served model) and talking to its
// OpenAI-compatible interface (connectivity tests and one-shot completion).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace kestrune {

class ServerState;

struct HealthStatus {
  bool connected = false;
  bool loading = false;
  std::optional<std::string> version;
  std::optional<std::string> error;

  OJson to_json() const;
};

struct ServerMetrics {
  double prompt_tokens_total = 0;
  double generation_tokens_total = 0;
  // Requests served, only where the server counts them: llama-server's own counters count decode steps
  // and requests in flight, never requests, so it is absent there.
  std::optional<double> requests_total;
  double prompt_seconds_total = 0;
  double generation_seconds_total = 0;

  OJson to_json() const;
};

struct OpenAITestResult {
  bool success = false;
  std::optional<std::uint16_t> status_code;
  std::optional<std::string> response;
  std::optional<std::string> error;
  std::uint64_t latency_ms = 0;

  OJson to_json() const;
};

// The counters of a Prometheus text; a counter that does not appear stays 0.
ServerMetrics parse_metrics(std::string_view text);

HealthStatus server_health(ServerState& state);
ServerMetrics server_metrics(ServerState& state);            // throws CommandError
std::optional<std::string> server_loaded_model(ServerState& state);

OpenAITestResult test_openai_models(ServerState& state);
OpenAITestResult test_openai_chat(ServerState& state, const std::string& model);
// The answer's text; throws CommandError with the failure text.
std::string server_complete(ServerState& state, const Json& messages, std::optional<double> temperature,
                            std::optional<std::uint32_t> max_tokens);
// The request body server_complete sends (keys in byte order at every depth).
Json completion_body(const Json& messages, std::optional<double> temperature, std::optional<std::uint32_t> max_tokens);

}  // namespace kestrune
