// Stands in for the application in the parent-death tests: starts llama-server through the command
// surface (the model name is argv[1], HOME says where the data folder is), prints the server's pid on a
// line of its own and then waits to be killed. With "--mcp ID" it starts the configured MCP server ID
// instead and prints "started".
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "lib/core/app.h"
#include "lib/core/events.h"
#include "server/state.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  kestrune::NullEventSink events;
  kestrune::App app(events);
  if (std::string_view(argv[1]) == "--mcp" && argc > 2) {
    auto started = app.dispatcher().call_sync("start_mcp_server", kestrune::Json{{"id", argv[2]}});
    std::printf("%s\n", started.ok ? "started" : started.text.c_str());
    std::fflush(stdout);
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  auto reply = app.dispatcher().call_sync("server_start", kestrune::Json{{"modelName", argv[1]}});
  if (!reply.ok) {
    std::fprintf(stderr, "%s\n", reply.text.c_str());
    return 1;
  }
  auto pid = app.server().server_pid()->get();
  std::printf("%u\n", pid ? *pid : 0u);
  std::fflush(stdout);
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}
