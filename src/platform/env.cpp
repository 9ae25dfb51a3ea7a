/*
 * Gives the base addresses of outside services, read from the environment at each call, so nothing
 * is cached between calls.
 */
#include "platform/env.h"

#include <cstdlib>

namespace kestrune {

namespace {
std::string base(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A variable set to empty text counts as unset. Trailing slashes are then dropped, so a caller
  // can append a path that begins with "/".
  std::string out = (value && *value) ? value : fallback;
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}
}  // namespace

std::string github_api_url() { return base("KESTRUNE_GITHUB_API_URL", "https://api.github.com"); }
std::string github_url() { return base("KESTRUNE_GITHUB_URL", "https://github.com"); }
std::string hf_url() { return base("KESTRUNE_HF_URL", "https://huggingface.co"); }
std::string mcp_registry_url() { return base("KESTRUNE_MCP_REGISTRY_URL", "https://registry.modelcontextprotocol.io"); }
std::string npm_api_url() { return base("KESTRUNE_NPM_API_URL", "https://api.npmjs.org"); }

}  // namespace kestrune
