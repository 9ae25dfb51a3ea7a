/*
 * Binds three command names to the hub functions: each handler reads its arguments by key, passes
 * on the server state's HTTP client and turns the outcome into JSON. A CommandError thrown further
 * down is not caught here, so it leaves the handler unchanged.
 */
#include "registry/registry.h"
#include "server/state.h"

namespace kestrune {

std::vector<Command> registry_commands() {
  return {
      {"registry_search", Mode::Async,
       [](AppContext& ctx, const Args& args) {
         auto query = args.text("query");
         auto offset = args.u32("offset");
         OJson out = OJson::array();
         for (const auto& m : registry_search(ctx.server_state().client(), query, offset)) out.push_back(m.to_json());
         return out;
       },
       kHubPeer},
      {"registry_model_tags", Mode::Async,
       [](AppContext& ctx, const Args& args) {
         OJson out = OJson::array();
         for (const auto& v : registry_model_tags(ctx.server_state().client(), args.text("name"))) {
           out.push_back(v.to_json());
         }
         return out;
       },
       kHubPeer},
      {"download_model", Mode::Async,
       [](AppContext& ctx, const Args& args) {
         auto repo_id = args.text("repoId");
         auto filename = args.text("filename");
         // Returns only once the file has its final name; progress travels through the sink.
         download_model(ctx.server_state().client(), ctx.sink(), repo_id, filename);
         return OJson(nullptr);
       },
       kHubPeer},
  };
}

}  // namespace kestrune
