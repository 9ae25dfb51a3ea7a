#include "sysinfo/sysinfo.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/run.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "server/state.h"

namespace kestrune {

namespace {

std::optional<double> parse_float(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || std::isnan(value)) return std::nullopt;
  return value;
}

OJson system_memory() {
  auto meminfo = read_file("/proc/meminfo");
  if (!meminfo) throw CommandError("Failed to read meminfo: " + os_error_text(errno));
  std::uint64_t gpu_mib = 0;
  try {
    RunResult run = run_capture({"nvidia-smi", "--query-gpu=memory.total", "--format=csv,noheader,nounits"},
                                kShortToolTimeout);
    if (!run.timed_out && run.status.success()) gpu_mib = sum_gpu_mib(utf8_lossy(run.output));
  } catch (const ProcessError&) {
    // No NVIDIA tools here: no GPU figure.
  }
  OJson out = OJson::object();
  out["total_ram"] = extract_meminfo_kb(*meminfo, "MemTotal") * 1024;
  out["available_ram"] = extract_meminfo_kb(*meminfo, "MemAvailable") * 1024;
  out["gpu_memory"] = gpu_mib * 1048576;
  out["unified_memory"] = false;
  return out;
}

OJson llm_memory(ServerState& state) {
  auto pid = state.server_pid()->get();
  OJson out = OJson::object();
  out["rss_bytes"] = 0;
  out["running"] = false;
  if (!pid) return out;
  RunResult run;
  try {
    run = run_capture({"ps", "-o", "rss=", "-p", std::to_string(*pid)}, kShortToolTimeout);
  } catch (const ProcessError& e) {
    throw CommandError(std::string("Failed to get process memory: ") + e.what());
  }
  if (run.timed_out || !run.status.success()) return out;
  std::uint64_t kib = parse_unsigned(trim_ascii_space(utf8_lossy(run.output))).value_or(0);
  out["rss_bytes"] = kib * 1024;
  out["running"] = kib != 0;
  return out;
}

OJson process_stats() {
  RunResult run;
  try {
    run = run_capture({"ps", "-o", "pcpu=,rss=", "-p", std::to_string(::getpid())}, kShortToolTimeout);
  } catch (const ProcessError& e) {
    throw CommandError(std::string("Failed to get process stats: ") + e.what());
  }
  std::string text = run.timed_out ? std::string() : utf8_lossy(run.output);
  auto parts = split_ascii_space(trim_ascii_space(text));
  OJson out = OJson::object();
  out["cpu_percent"] = parts.size() > 0 ? parse_float(parts[0]).value_or(0.0) : 0.0;
  out["memory_bytes"] = (parts.size() > 1 ? parse_unsigned(parts[1]).value_or(0) : 0) * 1024;
  return out;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint64_t extract_meminfo_kb(std::string_view meminfo, std::string_view key) {
  std::size_t pos = 0;
  while (pos <= meminfo.size()) {
    std::size_t end = meminfo.find('\n', pos);
    std::string_view line = meminfo.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line.substr(0, key.size()) == key) {
      auto parts = split_ascii_space(line);
      return parts.size() > 1 ? parse_unsigned(parts[1]).value_or(0) : 0;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return 0;
}

std::uint64_t sum_gpu_mib(std::string_view output) {
  std::uint64_t sum = 0;
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t end = output.find('\n', pos);
    if (end == std::string_view::npos) end = output.size();
    if (auto value = parse_unsigned(trim_ascii_space(output.substr(pos, end - pos)))) sum += *value;
    pos = end + 1;
  }
  return sum;
}

std::vector<Command> sysinfo_commands() {
  return {
      {"get_system_memory", Mode::AtOnce, [](AppContext&, const Args&) { return system_memory(); }},
      {"get_llm_memory", Mode::AtOnce, [](AppContext& ctx, const Args&) { return llm_memory(ctx.server_state()); }},
      {"get_process_stats", Mode::AtOnce, [](AppContext&, const Args&) { return process_stats(); }},
  };
}

}  // namespace kestrune
