#include "lib/core/app.h"

#include "installer/installer.h"
#include "registry/registry.h"
#include "server/commands.h"
#include "server/models.h"
#include "server/state.h"
#include "sysinfo/sysinfo.h"

namespace kestrune {

App::App(EventSink& events) : dispatcher_(context_, pool_) {
  context_.events = &events;
  server_ = std::make_unique<ServerState>();
  context_.server = server_.get();

  dispatcher_.add(server_config_commands());
  dispatcher_.add(model_commands());
  dispatcher_.add(registry_commands());
  dispatcher_.add(installer_commands());
  dispatcher_.add(server_process_commands());
  dispatcher_.add(server_probe_commands());
  dispatcher_.add(server_endpoint_commands());
  dispatcher_.add(sysinfo_commands());
}

App::~App() {
  // Running tasks borrow the states: let them finish before the states go.
  pool_.wait_idle();
}

}  // namespace kestrune
