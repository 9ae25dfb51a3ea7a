// Stands in for the application in the parent-death test: starts llama-server through the command
// surface (the model name is argv[1], HOME says where the data folder is), prints the server's pid on a
// line of its own and then waits to be killed.
#include <chrono>
#include <cstdio>
#include <thread>

#include "lib/core/app.h"
#include "lib/core/events.h"
#include "server/state.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  kestrune::NullEventSink events;
  kestrune::App app(events);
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
