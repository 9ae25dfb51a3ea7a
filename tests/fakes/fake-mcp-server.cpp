// A stand-in MCP server over standard streams, scripted through the environment.
//
// FAKE_MCP_SCRIPT (JSON text, optional):
//   {"startup": [actions], "on": {"<method>": [actions], ...}}
// A message whose method has no entry gets the default behaviour: a good "initialize" result, one tool
// "echo" for "tools/list", and for "tools/call" a text content echoing the call's params; notifications
// get nothing. Actions, run in order with the incoming request's id:
//   {"reply": R}                 result R for the request
//   {"reply_params": true}       the request's params as its result
//   {"default": true}            the default behaviour
//   {"error": {"code": C, "message": M}}
//   {"raw": "text"}              the text and a line feed on standard output
//   {"raw_no_newline": "text"}
//   {"notify": "method"}         a notification line
//   {"request": "method"}        a request from the server, id "srv-1", and waits for the answer line
//   {"stderr": "text"}           a line on standard error
//   {"stderr_invalid_utf8": true}
//   {"flood": {"stream": "stdout"|"stderr", "bytes": N, "then_touch": "path"}}
//   {"flood_lines": {"seconds": S, "then_touch": "path"}}
//                                from a thread of its own: short numbered lines on standard error, as fast
//                                as the pipe takes them, for S seconds; then writes their count to path
//   {"endless": true}            writes without a line feed until killed
//   {"sleep_ms": N}
//   {"wait_for_file": "path"}    waits until the file exists
//   {"exit": code}
//   {"crash": true}              ends with SIGKILL
//   {"grandchild": "path"}       starts a process of the same group that sleeps; writes its pid to path
//   {"env_reply": "NAME"}        result {"value": $NAME or null}
//   {"deep": {"depth": N, "line": "text"}}
//                                the line with its "@" replaced by N nested arrays, and a line feed
// "linger": true at the top of the script keeps the server running after its standard input ends.
// FAKE_MCP_LOG (path, optional): every line received is appended to it.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

using Json = nlohmann::json;

namespace {

const char* g_log_path = nullptr;

bool next_line(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  if (g_log_path) std::ofstream(g_log_path, std::ios::app) << line << '\n';
  return true;
}

void out_line(const std::string& text) {
  std::cout << text << '\n';
  std::cout.flush();
}

void reply(const Json& id, const Json& result) { out_line(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}.dump()); }

void default_behaviour(const std::string& method, const Json& id, const Json& params) {
  if (id.is_null()) return;
  if (method == "initialize") {
    reply(id, {{"protocolVersion", "2024-11-05"},
               {"capabilities", {{"tools", Json::object()}}},
               {"serverInfo", {{"name", "fake"}, {"version", "1"}}}});
  } else if (method == "tools/list") {
    reply(id, {{"tools",
                {{{"name", "echo"},
                  {"description", "Echoes its arguments"},
                  {"inputSchema", {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}}}}}}});
  } else if (method == "tools/call") {
    reply(id, {{"content", {{{"type", "text"}, {"text", params.dump()}}}}});
  } else {
    out_line(Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "Method not found"}}}}.dump());
  }
}

void flood(int fd, std::size_t bytes) {
  std::string block(4096, 'z');
  block.back() = '\n';
  while (bytes > 0) {
    std::size_t n = std::min(bytes, block.size());
    if (::write(fd, block.data(), n) <= 0) return;
    bytes -= n;
  }
}

void run(const Json& actions, const std::string& method, const Json& id, const Json& params) {
  for (const auto& a : actions) {
    if (a.contains("reply")) reply(id, a["reply"]);
    else if (a.contains("reply_params")) reply(id, params);
    else if (a.contains("default")) default_behaviour(method, id, params);
    else if (a.contains("error")) out_line(Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", a["error"]}}.dump());
    else if (a.contains("raw")) out_line(a["raw"].get<std::string>());
    else if (a.contains("raw_no_newline")) {
      std::cout << a["raw_no_newline"].get<std::string>();
      std::cout.flush();
    } else if (a.contains("notify")) out_line(Json{{"jsonrpc", "2.0"}, {"method", a["notify"]}}.dump());
    else if (a.contains("request")) {
      out_line(Json{{"jsonrpc", "2.0"}, {"id", "srv-1"}, {"method", a["request"]}}.dump());
      std::string answer;
      next_line(answer);
    }
    else if (a.contains("stderr")) std::cerr << a["stderr"].get<std::string>() << std::endl;
    else if (a.contains("stderr_invalid_utf8")) std::cerr << "bad \xff\xfe line" << std::endl;
    else if (a.contains("flood")) {
      const auto& f = a["flood"];
      std::cout.flush();
      flood(f["stream"] == "stderr" ? 2 : 1, f["bytes"].get<std::size_t>());
      if (f.contains("then_touch")) std::ofstream(f["then_touch"].get<std::string>()) << "done";
    } else if (a.contains("flood_lines")) {
      std::thread([spec = a["flood_lines"]] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(spec["seconds"].get<double>());
        std::uint64_t written = 0;
        std::string block;
        while (std::chrono::steady_clock::now() < end) {
          block.clear();
          for (int k = 0; k < 256; ++k) block += "npm WARN flood line " + std::to_string(written++) + "\n";
          if (::write(2, block.data(), block.size()) <= 0) return;
        }
        if (spec.contains("then_touch")) std::ofstream(spec["then_touch"].get<std::string>()) << written;
      }).detach();
    } else if (a.contains("endless")) {
      std::cout.flush();
      std::string block(65536, 'x');
      while (::write(1, block.data(), block.size()) > 0) {
      }
      std::_Exit(0);
    } else if (a.contains("sleep_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(a["sleep_ms"].get<int>()));
    else if (a.contains("wait_for_file")) {
      while (::access(a["wait_for_file"].get<std::string>().c_str(), F_OK) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else if (a.contains("exit")) {
      std::cout.flush();
      std::_Exit(a["exit"].get<int>());
    } else if (a.contains("crash")) ::kill(::getpid(), SIGKILL);
    else if (a.contains("grandchild")) {
      pid_t pid = ::fork();
      if (pid == 0) {
        for (;;) ::pause();
      }
      std::ofstream(a["grandchild"].get<std::string>()) << pid;
    } else if (a.contains("deep")) {
      const auto depth = a["deep"]["depth"].get<std::size_t>();
      std::string line = a["deep"]["line"].get<std::string>();
      auto at = line.find('@');
      line.replace(at, 1, std::string(depth, '[') + std::string(depth, ']'));
      out_line(line);
    } else if (a.contains("env_reply")) {
      const char* v = std::getenv(a["env_reply"].get<std::string>().c_str());
      reply(id, {{"value", v ? Json(v) : Json(nullptr)}});
    }
  }
}

}  // namespace

int main() {
  Json script = Json::object();
  if (const char* s = std::getenv("FAKE_MCP_SCRIPT"); s && *s) script = Json::parse(s);
  g_log_path = std::getenv("FAKE_MCP_LOG");

  if (script.contains("startup")) run(script["startup"], "", nullptr, nullptr);

  std::string line;
  while (next_line(line)) {
    Json message = Json::parse(line, nullptr, false);
    if (!message.is_object() || !message.contains("method")) continue;
    std::string method = message["method"].get<std::string>();
    Json id = message.contains("id") ? message["id"] : Json(nullptr);
    Json params = message.contains("params") ? message["params"] : Json(nullptr);
    if (script.contains("on") && script["on"].contains(method)) run(script["on"][method], method, id, params);
    else default_behaviour(method, id, params);
  }
  if (script.value("linger", false)) {
    for (;;) ::pause();
  }
  return 0;
}
