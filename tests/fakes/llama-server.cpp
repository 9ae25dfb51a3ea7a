// A stand-in for llama.cpp's llama-server in tests.
//
// Command line: the flags the application passes (--port, -ngl, --ctx-size, --host, --metrics, --slots,
// --flash-attn, --cache-type-k, --cache-type-v, -np, --model); anything else is refused as the real
// server does ("error: invalid argument: X", exit status 1).
//
// Script: a JSON object read from $KESTRUNE_FAKE_LLAMA_SCRIPT, else from "fake-llama.json" beside the
// executable (missing: all defaults). Keys, all optional:
//   "output":      [{"stream": "stdout"|"stderr", "text": "...", "hex": "e282", "delay_ms": n}, ...]
//                  written in order at start-up ("hex" gives raw bytes, for invalid or split UTF-8)
//   "flood":       {"stream": "stdout"|"stderr", "lines_per_second": n (0 or absent: as fast as the pipe
//                  takes them), "seconds": s (absent: until killed), "lines": n (stop after n lines, however
//                  long they take: a count that holds on a busy machine), "text": "..." (each line is
//                  "flood <n> <text>"), "then_touch": "path"}  written from a thread of its own after the
//                  output, while the server serves
//   "exit_code":   n   exit with this status right after the output, without serving
//   "ticker":      {"every_ms": n, "stream": "stdout"|"stderr", "text": "..."} while serving, writes the text
//                  followed by a running count and a newline every n ms (a server that keeps logging)
//   "loading_ms":  n   /health answers 503 "Loading model" for this long after start-up
//   "loading_blocks_chat": true   /v1/chat/completions answers the same 503 during that time, as the real
//                  server does (default: chat is served at once)
//   "health":      {"status": n, "delay_ms": n}           a fixed /health answer (after the loading time)
//   "metrics":     "Prometheus text"   (default: a small set of llamacpp: counters)
//   "metrics_status", "metrics_delay_ms"
//   "models":      a JSON body for /v1/models (default: the --model value as the one id)
//   "models_status", "models_delay_ms"
//   "chat":        [response, ...] for /v1/chat/completions, the n-th request getting the n-th response
//                  (the last one repeats). A response: {"status": n, "delay_ms": n (before the head),
//                  "body": "raw text" | "json": value | "sse": [piece, ...]}; a piece is
//                  {"data": value or text, "delay_ms": n} written as "data: <compact value>\n\n", or
//                  {"raw": "text", "delay_ms": n} written as is. Default: "Hello!" as a plain answer, or
//                  streamed in two pieces, a stop chunk and [DONE] when the request asks for a stream.
//   "chat_rules":  [{"contains": "text" | ["text", ...], "response": response}, ...] checked before "chat":
//                  the first rule whose texts all occur in the request body answers it (so a title request,
//                  a tool round and a plain question can each get their own answer whatever their order)
//   "chat_by_model": {"file.gguf": [response, ...], ...}  the "chat" list used when the --model file has
//                  that name (one script then serves several model files with answers of their own)
//   "term_ignore_ms": n  after SIGTERM keep running this long, then exit (default: exit at once)
//   "record":      a path for the record file (default: $KESTRUNE_FAKE_LLAMA_RECORD, else
//                  "fake-llama-record.jsonl" beside the executable)
//
// Record file: one JSON object per line, appended:
//   {"event":"start","pid":n,"argv":[...],"cwd":"...","env":{...},"pdeathsig":n}
//   {"event":"signal","signal":n}
//   {"event":"request","method":"...","path":"...","body":"..."}   (any path, also ones it does not serve)
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

json script = json::object();
std::string record_path;
std::mutex record_mutex;
Clock::time_point started_at;

void record(const json& entry) {
  std::lock_guard lock(record_mutex);
  std::ofstream out(record_path, std::ios::app);
  out << entry.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

void sleep_ms(const json& object, const char* key) {
  if (object.is_object() && object.contains(key)) std::this_thread::sleep_for(std::chrono::milliseconds(object[key].get<int>()));
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

void write_fd(int fd, const std::string& bytes);

// The "flood" of the script: numbered lines at a given rate (or as fast as the pipe takes them) for a time.
void flood(json spec) {
  const int fd = spec.value("stream", std::string("stderr")) == "stdout" ? 1 : 2;
  const double rate = spec.value("lines_per_second", 0.0);
  const double seconds = spec.value("seconds", -1.0);
  const std::uint64_t lines = spec.value("lines", std::numeric_limits<std::uint64_t>::max());
  const std::string text = spec.value("text", std::string("ggml_backend: slot 0 processing a very ordinary line"));
  const auto start = Clock::now();
  std::uint64_t written = 0;
  std::string block;
  for (;;) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if ((seconds >= 0 && elapsed >= seconds) || written >= lines) break;
    std::uint64_t target = std::min(rate > 0 ? static_cast<std::uint64_t>(elapsed * rate) : written + 256, lines);
    if (target <= written) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    block.clear();
    for (; written < target; ++written) block += "flood " + std::to_string(written) + " " + text + "\n";
    write_fd(fd, block);
  }
  if (spec.contains("then_touch")) std::ofstream(spec["then_touch"].get<std::string>()) << written;
}

void write_fd(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

[[noreturn]] void refuse(const std::string& text) {
  write_fd(2, text + "\n");
  std::_Exit(1);
}

struct Options {
  std::string host = "127.0.0.1";
  int port = 8080;
  bool metrics = false;
  std::string model;
};

bool is_integer(const std::string& s) {
  if (s.empty()) return false;
  std::size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

Options parse_arguments(int argc, char** argv) {
  Options o;
  const std::vector<std::string> cache_types = {"f32", "f16", "bf16", "q8_0", "q4_0", "q4_1", "iq4_nl", "q5_0", "q5_1"};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) refuse("error: expected value for argument: " + arg);
      return argv[++i];
    };
    auto integer = [&]() -> int {
      std::string v = value();
      if (!is_integer(v)) refuse("error: invalid value for " + arg + ": " + v);
      return std::stoi(v);
    };
    if (arg == "--port") o.port = integer();
    else if (arg == "-ngl" || arg == "--ctx-size" || arg == "-np") integer();
    else if (arg == "--host") o.host = value();
    else if (arg == "--metrics") o.metrics = true;
    else if (arg == "--slots") {
    } else if (arg == "--flash-attn") {
      std::string v = value();
      if (v != "on" && v != "off" && v != "auto") refuse("error: unknown value for --flash-attn: '" + v + "'");
    } else if (arg == "--cache-type-k" || arg == "--cache-type-v") {
      std::string v = value();
      if (std::find(cache_types.begin(), cache_types.end(), v) == cache_types.end()) refuse("Unsupported cache type: " + v);
    } else if (arg == "--model") {
      o.model = value();
    } else {
      refuse("error: invalid argument: " + arg);
    }
  }
  return o;
}

void load_script(const fs::path& exe_dir) {
  fs::path path;
  if (const char* p = std::getenv("KESTRUNE_FAKE_LLAMA_SCRIPT"); p && *p) path = p;
  else path = exe_dir / "fake-llama.json";
  std::ifstream in(path);
  if (in) script = json::parse(in);
  if (script.contains("record")) record_path = script["record"].get<std::string>();
  else if (const char* r = std::getenv("KESTRUNE_FAKE_LLAMA_RECORD"); r && *r) record_path = r;
  else record_path = (exe_dir / "fake-llama-record.jsonl").string();
}

// Waits for the signals the server reacts to, records each and ends on SIGTERM / SIGINT.
void signal_loop(sigset_t set) {
  while (true) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    record({{"event", "signal"}, {"signal", sig}});
    if (sig == SIGTERM || sig == SIGINT) {
      write_fd(2, "received signal " + std::to_string(sig) + ", shutting down\n");
      if (script.contains("term_ignore_ms")) {
        std::thread([] {
          sleep_ms(script, "term_ignore_ms");
          std::_Exit(0);
        }).detach();
        continue;
      }
      std::_Exit(0);
    }
  }
}

void json_reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

json default_chunk(const json& delta, const json& finish) {
  return {{"id", "chatcmpl-fake"},
          {"object", "chat.completion.chunk"},
          {"model", "fake"},
          {"choices", json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
}

json default_chat_response(bool stream) {
  if (!stream) {
    return {{"status", 200},
            {"json",
             {{"id", "chatcmpl-fake"},
              {"object", "chat.completion"},
              {"model", "fake"},
              {"choices", json::array({{{"index", 0},
                                        {"message", {{"role", "assistant"}, {"content", "Hello!"}}},
                                        {"finish_reason", "stop"}}})},
              {"usage", {{"prompt_tokens", 5}, {"completion_tokens", 2}, {"total_tokens", 7}}}}}};
  }
  return {{"status", 200},
          {"sse", json::array({{{"data", default_chunk({{"role", "assistant"}, {"content", "Hello"}}, nullptr)}},
                               {{"data", default_chunk({{"content", "!"}}, nullptr)}},
                               {{"data", default_chunk(json::object(), "stop")}},
                               {{"data", "[DONE]"}}})}};
}

void answer_scripted(const json& response, httplib::Response& res) {
  sleep_ms(response, "delay_ms");
  int status = response.value("status", 200);
  res.status = status;
  if (response.contains("sse")) {
    json pieces = response["sse"];
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider("text/event-stream", [pieces](size_t, httplib::DataSink& sink) {
      for (const auto& piece : pieces) {
        sleep_ms(piece, "delay_ms");
        std::string bytes;
        if (piece.contains("raw")) bytes = piece["raw"].get<std::string>();
        else if (piece["data"].is_string()) bytes = "data: " + piece["data"].get<std::string>() + "\n\n";
        else bytes = "data: " + piece["data"].dump() + "\n\n";
        if (!sink.write(bytes.data(), bytes.size())) return false;
      }
      sink.done();
      return true;
    });
  } else if (response.contains("json")) {
    res.set_content(response["json"].dump(), "application/json; charset=utf-8");
  } else {
    res.set_content(response.value("body", std::string()), "application/json; charset=utf-8");
  }
}

const char* kDefaultMetrics =
    "# HELP llamacpp:prompt_tokens_total Number of prompt tokens processed.\n"
    "# TYPE llamacpp:prompt_tokens_total counter\n"
    "llamacpp:prompt_tokens_total 120\n"
    "# HELP llamacpp:prompt_seconds_total Prompt process time\n"
    "# TYPE llamacpp:prompt_seconds_total counter\n"
    "llamacpp:prompt_seconds_total 0.75\n"
    "# HELP llamacpp:tokens_predicted_total Number of generation tokens processed.\n"
    "# TYPE llamacpp:tokens_predicted_total counter\n"
    "llamacpp:tokens_predicted_total 48\n"
    "# HELP llamacpp:tokens_predicted_seconds_total Predict process time\n"
    "# TYPE llamacpp:tokens_predicted_seconds_total counter\n"
    "llamacpp:tokens_predicted_seconds_total 1.5\n"
    "# HELP llamacpp:n_decode_total Total number of llama_decode() calls\n"
    "# TYPE llamacpp:n_decode_total counter\n"
    "llamacpp:n_decode_total 3\n";

}  // namespace

int main(int argc, char** argv) {
  started_at = Clock::now();
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&handled, sig);
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);

  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  load_script(exe.parent_path());

  int pdeathsig = 0;
  prctl(PR_GET_PDEATHSIG, &pdeathsig);
  json env = json::object();
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  json args = json::array();
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  record({{"event", "start"},
          {"pid", static_cast<int>(getpid())},
          {"argv", args},
          {"cwd", fs::current_path(ec).string()},
          {"env", env},
          {"pdeathsig", pdeathsig}});

  std::thread(signal_loop, handled).detach();

  Options options = parse_arguments(argc, argv);

  for (const auto& piece : script.value("output", json::array())) {
    sleep_ms(piece, "delay_ms");
    std::string bytes = piece.contains("hex") ? from_hex(piece["hex"].get<std::string>()) : piece.value("text", std::string());
    write_fd(piece.value("stream", std::string("stderr")) == "stdout" ? 1 : 2, bytes);
  }
  if (script.contains("flood")) std::thread(flood, script["flood"]).detach();
  if (script.contains("exit_code")) std::_Exit(script["exit_code"].get<int>());
  if (script.contains("ticker")) {
    std::thread([ticker = script["ticker"]] {
      const int fd = ticker.value("stream", std::string("stderr")) == "stdout" ? 1 : 2;
      const std::string text = ticker.value("text", std::string("tick"));
      for (long n = 1;; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(ticker.value("every_ms", 1000), 10)));
        write_fd(fd, text + " " + std::to_string(n) + "\n");
      }
    }).detach();
  }

  if (!options.model.empty() && !fs::exists(options.model, ec)) {
    refuse("llama_model_load: error loading model: failed to open " + options.model + ": No such file or directory");
  }

  httplib::Server server;
  std::atomic<int> chat_requests{0};
  const std::chrono::milliseconds loading(script.value("loading_ms", 0));

  // Every request is recorded as it arrives, before it is answered.
  auto note = [](const httplib::Request& req) {
    record({{"event", "request"}, {"method", req.method}, {"path", req.path}, {"body", req.body}});
  };
  server.Get("/health", [&](const httplib::Request& req, httplib::Response& res) {
    note(req);
    if (Clock::now() - started_at < loading) {
      json_reply(res, 503, {{"error", {{"code", 503}, {"message", "Loading model"}, {"type", "unavailable_error"}}}});
      return;
    }
    if (script.contains("health")) {
      sleep_ms(script["health"], "delay_ms");
      json_reply(res, script["health"].value("status", 200), {{"status", "scripted"}});
      return;
    }
    json_reply(res, 200, {{"status", "ok"}});
  });
  server.Get("/metrics", [&](const httplib::Request& req, httplib::Response& res) {
    note(req);
    sleep_ms(script, "metrics_delay_ms");
    if (!options.metrics) {
      json_reply(res, 501, {{"error", {{"code", 501}, {"message", "This server does not support metrics endpoint. Start it with `--metrics`"}, {"type", "not_supported_error"}}}});
      return;
    }
    res.status = script.value("metrics_status", 200);
    res.set_content(script.value("metrics", std::string(kDefaultMetrics)), "text/plain; version=0.0.4");
  });
  server.Get("/v1/models", [&](const httplib::Request& req, httplib::Response& res) {
    note(req);
    sleep_ms(script, "models_delay_ms");
    json body = script.contains("models")
                    ? script["models"]
                    : json{{"object", "list"},
                           {"data", json::array({{{"id", options.model}, {"object", "model"}, {"owned_by", "llamacpp"}}})}};
    json_reply(res, script.value("models_status", 200), body);
  });
  server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    note(req);
    if (script.value("loading_blocks_chat", false) && Clock::now() - started_at < loading) {
      json_reply(res, 503, {{"error", {{"code", 503}, {"message", "Loading model"}, {"type", "unavailable_error"}}}});
      return;
    }
    int n = chat_requests++;
    json request = json::parse(req.body, nullptr, false);
    bool stream = request.is_object() && request.value("stream", false);
    for (const auto& rule : script.value("chat_rules", json::array())) {
      json texts = rule["contains"].is_array() ? rule["contains"] : json::array({rule["contains"]});
      bool all = std::all_of(texts.begin(), texts.end(),
                             [&](const json& text) { return req.body.find(text.get<std::string>()) != std::string::npos; });
      if (all) {
        answer_scripted(rule["response"], res);
        return;
      }
    }
    json responses = script.value("chat", json::array());
    const std::string model_file = fs::path(options.model).filename().string();
    if (script.contains("chat_by_model") && script["chat_by_model"].contains(model_file)) {
      responses = script["chat_by_model"][model_file];
    }
    json response = responses.empty() ? default_chat_response(stream)
                                      : responses[std::min<std::size_t>(static_cast<std::size_t>(n), responses.size() - 1)];
    answer_scripted(response, res);
  });
  // Anything else is recorded and refused, so a test can tell that nothing was fetched from here.
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    note(req);
    json_reply(res, 404, {{"error", {{"code", 404}, {"message", "File Not Found"}, {"type", "not_found_error"}}}});
  });

  if (!server.bind_to_port(options.host, options.port)) {
    refuse("couldn't bind HTTP server socket, hostname: " + options.host + ", port: " + std::to_string(options.port));
  }
  write_fd(2, "main: server is listening on http://" + options.host + ":" + std::to_string(options.port) + " - starting the main loop\n");
  server.listen_after_bind();
  return 0;
}
