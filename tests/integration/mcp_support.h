// Helpers of the MCP tests: the relayed log lines, the fake server's settings and a look at the
// processes a test started.
#pragma once

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "mcp/types.h"
#include "platform/ids.h"
#include "support/eventually.h"
#include "support/recording_sink.h"

namespace kestrune::test {

// The lines of `stream` in the "mcp-server-log" events (each a batch of lines), in order.
inline std::vector<std::string> log_lines(const RecordingSink& sink, const std::string& stream) {
  std::vector<std::string> out;
  for (const auto& payload : sink.payloads(kMcpServerLogEvent)) {
    for (const auto& log : payload) {
      if (log["stream"] == stream) out.push_back(log["line"].get<std::string>());
    }
  }
  return out;
}

// Processes (not zombies) whose environment holds KESTRUNE_TEST_MARK=<mark>: a test marks the servers it
// starts, and their descendants inherit the mark.
inline int processes_marked(const std::string& mark) {
  const std::string needle = "KESTRUNE_TEST_MARK=" + mark;
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (auto* entry = ::readdir(proc)) {
    std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream env("/proc/" + pid + "/environ", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
    bool marked = false;
    for (std::size_t start = 0; start < bytes.size();) {
      auto end = bytes.find('\0', start);
      if (end == std::string::npos) end = bytes.size();
      if (bytes.compare(start, end - start, needle) == 0) marked = true;
      start = end + 1;
    }
    if (!marked) continue;
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string stat_line;
    std::getline(stat, stat_line);
    auto paren = stat_line.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat_line.size() && stat_line[paren + 2] == 'Z') continue;
    ++count;
  }
  ::closedir(proc);
  return count;
}

inline std::string fake_server_path() { return std::string(KESTRUNE_FAKES_DIR) + "/fake-mcp-server"; }

// The fake server's settings with `script` (JSON text, may be empty) and a fresh mark.
inline McpServerConfig fake_config(const std::string& script = "", const std::string& log_path = "") {
  McpServerConfig c;
  c.id = "fake";
  c.name = "Fake";
  c.command = fake_server_path();
  if (!script.empty()) c.env["FAKE_MCP_SCRIPT"] = script;
  if (!log_path.empty()) c.env["FAKE_MCP_LOG"] = log_path;
  c.env["KESTRUNE_TEST_MARK"] = new_uuid_v4();
  c.enabled = true;
  return c;
}

}  // namespace kestrune::test
