#include "sysinfo/sysinfo.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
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

// Whether `program` is an executable file in a folder of the search path, as exec would find it. A
// poll asks for the GPU figure every few seconds; starting a child of this large process costs tens of
// milliseconds of its time even when the program then turns out to be missing.
bool on_search_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    const std::string candidate = folder.empty() ? program : std::string(folder) + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    folders.remove_prefix(colon + 1);
  }
}

OJson system_memory() {
  auto meminfo = read_file("/proc/meminfo");
  if (!meminfo) throw CommandError("Failed to read meminfo: " + os_error_text(errno));
  std::uint64_t gpu_mib = 0;
  try {
    if (on_search_path("nvidia-smi")) {
      RunResult run = run_capture({"nvidia-smi", "--query-gpu=memory.total", "--format=csv,noheader,nounits"},
                                  kShortToolTimeout);
      if (!run.timed_out && run.status.success()) gpu_mib = sum_gpu_mib(utf8_lossy(run.output));
    }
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

// The fields of /proc/PID/stat after the command name (the third field first), or nothing when the
// process is gone.
std::optional<std::vector<std::string_view>> stat_fields(const std::string& text) {
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return std::nullopt;
  return split_ascii_space(std::string_view(text).substr(close + 2));
}

// The resident memory of a process in KiB, as ps reports it (VmRSS); nullopt when the process is gone,
// 0 for one that has ended but is not reaped yet.
std::optional<std::uint64_t> resident_kib(const std::string& pid) {
  auto status = read_file("/proc/" + pid + "/status");
  if (!status) return std::nullopt;
  return extract_meminfo_kb(*status, "VmRSS:");
}

OJson llm_memory(ServerState& state) {
  auto pid = state.server_pid()->get();
  OJson out = OJson::object();
  out["rss_bytes"] = 0;
  out["running"] = false;
  if (!pid) return out;
  // Read where ps reads it: a child process on every poll cost the window more than the figure is worth.
  const std::uint64_t kib = resident_kib(std::to_string(*pid)).value_or(0);
  out["rss_bytes"] = kib * 1024;
  out["running"] = kib != 0;
  return out;
}

OJson process_stats() {
  const std::string self = std::to_string(::getpid());
  auto stat = read_file("/proc/" + self + "/stat");
  auto uptime = read_file("/proc/uptime");
  if (!stat || !uptime) throw CommandError("Failed to get process stats: " + os_error_text(errno));
  OJson out = OJson::object();
  out["cpu_percent"] = lifetime_cpu_percent(*stat, *uptime);
  out["memory_bytes"] = resident_kib(self).value_or(0) * 1024;
  return out;
}

}  // namespace

double lifetime_cpu_percent(const std::string& stat_text, const std::string& uptime_text) {
  auto fields = stat_fields(stat_text);
  auto uptime = split_ascii_space(uptime_text);
  // utime, stime and starttime are the 14th, 15th and 22nd fields; the list starts at the third.
  if (!fields || fields->size() < 20 || uptime.empty()) return 0;
  const double hertz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const std::uint64_t ticks = parse_unsigned((*fields)[11]).value_or(0) + parse_unsigned((*fields)[12]).value_or(0);
  const double started = static_cast<double>(parse_unsigned((*fields)[19]).value_or(0)) / hertz;
  const double seconds = parse_float(uptime[0]).value_or(0) - started;
  if (hertz <= 0 || !(seconds > 0)) return 0;
  const auto per_mille = static_cast<std::uint64_t>(std::floor(static_cast<double>(ticks) * 1000 / hertz) / seconds);
  return per_mille > 999 ? static_cast<double>(per_mille / 10) : static_cast<double>(per_mille) / 10;
}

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
