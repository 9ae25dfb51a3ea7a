/*
 * Queries the running server over HTTP and turns its answers into health, metrics, model name,
 * test results or completion text. Each query goes through exchange, which records a client
 * failure in an Exchange instead of throwing, so each caller decides what a failure means. Quick
 * queries are built by probe with a short timeout, while local_request builds those that may wait
 * on a long computation. The JSON and metrics readers below tolerate missing parts, and the
 * command tables at the end connect it all to the dispatcher.
 */
#include "server/probes.h"

#include <charconv>
#include <chrono>

#include "lib/core/args.h"
#include "platform/http.h"
#include "platform/text.h"
#include "server/commands.h"
#include "server/state.h"

namespace kestrune {

namespace {

using Clock = std::chrono::steady_clock;
// Limits the quick probes and also the /health question that a waiting request asks about its
// server.
constexpr std::chrono::milliseconds kProbeTimeout{2000};
// The service whose pool runs the commands that wait on the server's answers (not its quick probes).
constexpr const char* kLocalPeer = "the local server";

template <typename T>
OJson optional_json(const std::optional<T>& value) {
  return value ? OJson(*value) : OJson(nullptr);
}

// One request and what came of it.
struct Exchange {
  // May be true together with a set error: the head arrived and reading the body then failed.
  // Callers that need the body must check both.
  bool answered = false;             // the status and headers arrived
  long status = 0;
  std::string body;                  // empty when it could not be read
  std::optional<std::string> error;  // the client's text for a failure, before or after the head
  std::uint64_t latency_ms = 0;      // until the head arrived, or until sending failed
};

// Takes the start time from the caller, so the latency can include building the request. HttpError
// is caught here and kept as text.
Exchange exchange(HttpClient& client, HttpRequest request, Clock::time_point started) {
  Exchange x;
  std::optional<Clock::time_point> head_at;
  // Runs when the head arrives, before the body is complete, so the status and the time survive a
  // failure later in the body. It refers to locals of this function, so the request must not be
  // used after the return.
  request.on_head = [&](const HttpHead& head) {
    head_at = Clock::now();
    x.answered = true;
    x.status = head.status;
    return true;
  };
  try {
    HttpResponse response = client.send(request);
    x.answered = true;
    x.status = response.head.status;
    x.body = std::move(response.body);
  } catch (const HttpError& e) {
    x.error = e.what();
    x.body.clear();
  }
  // A head after 40 ms and a body finished after 900 ms give a latency of 40. Without a head, the
  // time of the failure counts.
  auto end = head_at ? *head_at : Clock::now();
  x.latency_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - started).count());
  return x;
}

Exchange probe(ServerState& state, const char* path) {
  auto started = Clock::now();
  HttpRequest request;
  request.url = state.base_url() + path;
  request.timeout = kProbeTimeout;
  return exchange(state.client(), std::move(request), started);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// A decimal floating-point number taking the whole text (with an optional sign, "inf" or "NaN"); 0 else.
double parse_number(std::string_view text) {
  // from_chars accepts a minus sign but no plus sign, so one plus is removed first; a second one
  // makes the text invalid.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return 0;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The number must use up the whole text: "12.5" gives 12.5, but "12x" stops at the x and gives
  // 0, as does a value out of range.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// choices[0].message.content when it is a text, else "".
std::string reply_content(const Json& reply) {
  // Each level's type is checked before it is entered, so a reply of another shape, an empty
  // choices list or a null content gives "" and no exception.
  if (!reply.is_object()) return "";
  auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return "";
  const Json& first = choices->front();
  if (!first.is_object()) return "";
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return "";
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return "";
  return content->get<std::string>();
}

std::optional<Json> parse_answer(const std::string& body) {
  try {
    return parse_strict(body, RepeatedKeys::LastWins);
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

OpenAITestResult test_result(const Exchange& x, std::optional<std::string> success_response) {
  OpenAITestResult r;
  r.latency_ms = x.latency_ms;
  // Without a head there is no status to report, so status_code stays unset and the client's error
  // text is the result.
  if (!x.answered) {
    r.error = x.error;
    return r;
  }
  r.status_code = static_cast<std::uint16_t>(x.status);
  if (is_success(x.status)) {
    r.success = true;
    r.response = std::move(success_response);
  } else {
    // For a status outside 200 to 299, the server's own body serves as the error text.
    r.error = x.body;
  }
  return r;
}

// A request to the local server that waits as long as the server is working: a server computing an answer
// it sends whole says nothing on that request meanwhile, yet answers /health at once. Once the stall limit
// passes without a byte and without an answer to /health, the request fails naming the server. An answer
// that has begun must come at the lowest rate, whatever /health says.
HttpRequest local_request(ServerState& state, const char* path) {
  HttpRequest request;
  request.url = state.base_url() + path;
  request.answer_limit = std::chrono::seconds(0);
  request.lowest_rate = outside_lowest_rate();
  // Holds the state by reference, so the state must outlive the request.
  request.still_working = [&state] {
    HttpRequest health;
    health.url = state.base_url() + "/health";
    health.timeout = kProbeTimeout;
    try {
      // The status is not looked at: a server that answers 503 while loading still counts as
      // working, and only an HttpError means it does not.
      state.client().send(health);
      return true;
    } catch (const HttpError&) {
      return false;
    }
  };
  return request;
}

HttpRequest chat_request(ServerState& state, const Json& body) {
  HttpRequest request = local_request(state, "/v1/chat/completions");
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = dump_compact(body);
  return request;
}

}  // namespace

OJson HealthStatus::to_json() const {
  OJson out = OJson::object();
  out["connected"] = connected;
  out["loading"] = loading;
  out["version"] = optional_json(version);
  out["error"] = optional_json(error);
  return out;
}

OJson ServerMetrics::to_json() const {
  OJson out = OJson::object();
  out["prompt_tokens_total"] = prompt_tokens_total;
  out["generation_tokens_total"] = generation_tokens_total;
  out["requests_total"] = optional_json(requests_total);
  out["prompt_seconds_total"] = prompt_seconds_total;
  out["generation_seconds_total"] = generation_seconds_total;
  return out;
}

OJson OpenAITestResult::to_json() const {
  OJson out = OJson::object();
  out["success"] = success;
  out["status_code"] = optional_json(status_code);
  out["response"] = optional_json(response);
  out["error"] = optional_json(error);
  out["latency_ms"] = latency_ms;
  return out;
}

ServerMetrics parse_metrics(std::string_view text) {
  ServerMetrics m;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // After a last line without a newline, start moves past the text's size and ends the loop. An
    // empty text is one empty line, which is skipped.
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    auto parts = split_ascii_space(line);
    // The size is tested first because a blank line has no first part to look into. Comment lines
    // start with '#'.
    if (parts.size() < 2 || parts.front().front() == '#') continue;
    // For "llamacpp:requests_total 42" the parts are the name and "42", so requests_total becomes
    // 42. Further parts are ignored, unknown names are passed over, and a repeated name keeps its
    // last value.
    double value = parse_number(parts[1]);
    std::string_view name = parts[0];
    if (name == "llamacpp:prompt_tokens_total") m.prompt_tokens_total = value;
    else if (name == "llamacpp:tokens_predicted_total") m.generation_tokens_total = value;
    else if (name == "llamacpp:requests_total") m.requests_total = value;
    else if (name == "llamacpp:prompt_seconds_total") m.prompt_seconds_total = value;
    else if (name == "llamacpp:tokens_predicted_seconds_total") m.generation_seconds_total = value;
  }
  return m;
}

// Only the status matters here, so a probe whose body broke off after a 200 still counts as
// connected.
HealthStatus server_health(ServerState& state) {
  Exchange x = probe(state, "/health");
  HealthStatus h;
  if (!x.answered) {
    h.error = x.error;
  } else if (is_success(x.status)) {
    h.connected = true;
    h.version = "llama.cpp";
  } else if (x.status == 503) {
    // 503 is treated as a server that is up but still loading its model, so it sets loading and no
    // error.
    h.loading = true;
    h.version = "llama.cpp";
  } else {
    h.error = "Server returned status: " + status_line(x.status);
  }
  return h;
}

ServerMetrics server_metrics(ServerState& state) {
  Exchange x = probe(state, "/metrics");
  if (!x.answered) throw CommandError(x.error.value_or(""));
  // A refusal is not an error here: the caller gets default metrics. This comes before the check
  // of x.error, so it holds even when the refusal's body could not be read.
  if (!is_success(x.status)) return ServerMetrics{};
  if (x.error) throw CommandError(*x.error);  // the body could not be read
  return parse_metrics(x.body);
}

std::optional<std::string> server_loaded_model(ServerState& state) {
  // A model name already known to the state is returned without a request.
  if (auto model = state.current_model()->get()) return model;
  Exchange x = probe(state, "/v1/models");
  // From here on, a failed request or a reply of an unexpected shape means that no model is known;
  // nothing is thrown.
  if (!x.answered || x.error) return std::nullopt;
  auto reply = parse_answer(x.body);
  if (!reply || !reply->is_object()) return std::nullopt;
  auto data = reply->find("data");
  if (data == reply->end() || !data->is_array() || data->empty() || !data->front().is_object()) return std::nullopt;
  auto id = data->front().find("id");
  if (id == data->front().end() || !id->is_string()) return std::nullopt;
  std::string name = id->get<std::string>();
  // Remembered in the shared state, so the next call can answer from there.
  state.current_model()->set(name);
  return name;
}

OpenAITestResult test_openai_models(ServerState& state) {
  auto started = Clock::now();
  Exchange x = exchange(state.client(), local_request(state, "/v1/models"), started);
  return test_result(x, x.body);
}

OpenAITestResult test_openai_chat(ServerState& state, const std::string& model) {
  auto started = Clock::now();
  Json body = Json::object();
  body["model"] = model;
  body["messages"] = Json::array({Json{{"role", "user"}, {"content", "Say hi in one word."}}});
  // A short limit keeps the test cheap, since it only needs to show that the model replies.
  body["max_tokens"] = 10;
  body["stream"] = false;
  Exchange x = exchange(state.client(), chat_request(state, body), started);
  std::optional<std::string> content;
  // A successful status with a body that is not valid JSON gives an empty response text, not a
  // failed test. For other statuses content stays unset, and test_result reports the body instead.
  if (x.answered && is_success(x.status)) content = reply_content(parse_answer(x.body).value_or(Json::object()));
  return test_result(x, content);
}

Json completion_body(const Json& messages, std::optional<double> temperature, std::optional<std::uint32_t> max_tokens) {
  Json body = Json::object();
  body["messages"] = messages;
  // The defaults apply only to absent values: an explicit temperature of 0 is sent as 0, not as
  // 0.4.
  body["temperature"] = temperature.value_or(0.4);
  body["max_tokens"] = max_tokens.value_or(1024);
  body["stream"] = false;
  return body;
}

std::string server_complete(ServerState& state, const Json& messages, std::optional<double> temperature,
                            std::optional<std::uint32_t> max_tokens) {
  auto started = Clock::now();
  Exchange x = exchange(state.client(), chat_request(state, completion_body(messages, temperature, max_tokens)), started);
  // The checks run from the outside in: no head, then a bad status, then a body that broke off.
  // Each one throws its own text, so the parser below sees only a fully read, successful answer.
  if (!x.answered) throw CommandError("Completion request failed: " + x.error.value_or(""));
  if (!is_success(x.status)) throw CommandError("Server returned error: " + x.body);
  if (x.error) throw CommandError(*x.error);  // the body could not be read
  Json reply;
  try {
    reply = parse_strict(x.body, RepeatedKeys::LastWins);
  } catch (const JsonError& e) {
    // Invalid JSON is an error here, unlike in test_openai_chat. Valid JSON without a reply text
    // still returns "".
    throw CommandError(std::string("Failed to parse response: ") + e.what());
  }
  return reply_content(reply);
}

std::vector<Command> server_probe_commands() {
  return {
      {"server_health", Mode::Async, [](AppContext& ctx, const Args&) { return server_health(ctx.server_state()).to_json(); }},
      {"server_metrics", Mode::Async, [](AppContext& ctx, const Args&) { return server_metrics(ctx.server_state()).to_json(); }},
      {"server_loaded_model", Mode::Async,
       [](AppContext& ctx, const Args&) { return optional_json(server_loaded_model(ctx.server_state())); }},
  };
}

std::vector<Command> server_endpoint_commands() {
  return {
      {"test_openai_models", Mode::Async,
       [](AppContext& ctx, const Args&) { return test_openai_models(ctx.server_state()).to_json(); }, kLocalPeer},
      {"test_openai_chat", Mode::Async,
       [](AppContext& ctx, const Args& args) { return test_openai_chat(ctx.server_state(), args.text("model")).to_json(); },
       kLocalPeer},
      {"server_complete", Mode::Async,
       [](AppContext& ctx, const Args& args) {
         // All three arguments are read before the request is built. The command's argument is
         // spelled maxTokens, while the body sent to the server uses max_tokens.
         Json messages = Json(args.any_list("messages"));
         auto temperature = args.optional_f64("temperature");
         auto max_tokens = args.optional_u32("maxTokens");
         return OJson(server_complete(ctx.server_state(), messages, temperature, max_tokens));
       },
       kLocalPeer},
  };
}

}  // namespace kestrune
