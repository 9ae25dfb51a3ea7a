// Base addresses of the public services. Each is a setting whose default is the real service; the
// environment variable beside it, when set and not empty, replaces it (scheme, host, optional port).
#pragma once

#include <string>

namespace kestrune {

std::string github_api_url();     // KESTRUNE_GITHUB_API_URL, default https://api.github.com
std::string github_url();         // KESTRUNE_GITHUB_URL, default https://github.com
std::string hf_url();             // KESTRUNE_HF_URL, default https://huggingface.co
std::string mcp_registry_url();   // KESTRUNE_MCP_REGISTRY_URL, default https://registry.modelcontextprotocol.io
std::string npm_api_url();        // KESTRUNE_NPM_API_URL, default https://api.npmjs.org

}  // namespace kestrune
