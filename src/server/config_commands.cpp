/*
 * Gives the front end access to the server state's configuration, base address and log lines. Each
 * handler fetches the state from the context when it is called, so the command table itself holds
 * none.
 */
#include "server/commands.h"

#include "server/state.h"

namespace kestrune {

std::vector<Command> server_config_commands() {
  return {
      {"server_get_config", Mode::AtOnce,
       [](AppContext& ctx, const Args&) { return ctx.server_state().config().to_json(); }},
      {"server_set_config", Mode::AtOnce,
       [](AppContext& ctx, const Args& args) {
         auto& state = ctx.server_state();
         // The whole record is converted before set_config runs, so the state is handed a complete
         // configuration, with defaults for missing keys.
         auto config = args.record("config", ServerConfig::from_json);
         if (auto err = state.set_config(config)) throw CommandError(*err);
         return OJson(nullptr);
       }},
      {"server_get_endpoint", Mode::AtOnce,
       [](AppContext& ctx, const Args&) { return OJson(ctx.server_state().base_url()); }},
      {"server_get_logs", Mode::AtOnce,
       [](AppContext& ctx, const Args&) {
         OJson out = OJson::array();
         for (auto& line : ctx.server_state().logs()->lines()) out.push_back(std::move(line));
         return out;
       }},
  };
}

}  // namespace kestrune
