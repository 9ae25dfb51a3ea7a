// Memory and processor figures: the machine's memory and GPU memory, the server's resident memory and the
// application's own use.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/dispatch.h"

namespace kestrune {

// How long nvidia-smi may take before it is killed and its figure counts as 0. It runs on the thread that
// answers at-once commands, so a hung tool must never hold the window. It is started only when the search
// path holds it; the process figures are read from /proc, where ps reads them, never through a child.
inline constexpr std::chrono::milliseconds kShortToolTimeout{3000};

// The value of `key` in /proc/meminfo text, in KiB; 0 when the key or its number is missing.
std::uint64_t extract_meminfo_kb(std::string_view meminfo, std::string_view key);
// An unsigned whole number with an optional leading "+"; nullopt for anything else (or beyond 64 bits).
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
// The sum of nvidia-smi's per-GPU figures (MiB, one per line), lines that are not numbers skipped.
std::uint64_t sum_gpu_mib(std::string_view output);

// A process's processor share over its whole life as ps computes "pcpu", from the text of /proc/PID/stat
// and of /proc/uptime: processor time over the time since it started, cut (not rounded) to one decimal,
// and to a whole number from 100 % on; 0 when the texts cannot be read.
double lifetime_cpu_percent(const std::string& stat_text, const std::string& uptime_text);

// get_system_memory, get_llm_memory, get_process_stats
std::vector<Command> sysinfo_commands();

}  // namespace kestrune
