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

// How long nvidia-smi and ps may take before they are killed and their figure counts as 0. They run on the
// thread that answers at-once commands, so a hung tool must never hold the window.
inline constexpr std::chrono::milliseconds kShortToolTimeout{3000};

// The value of `key` in /proc/meminfo text, in KiB; 0 when the key or its number is missing.
std::uint64_t extract_meminfo_kb(std::string_view meminfo, std::string_view key);
// An unsigned whole number with an optional leading "+"; nullopt for anything else (or beyond 64 bits).
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
// The sum of nvidia-smi's per-GPU figures (MiB, one per line), lines that are not numbers skipped.
std::uint64_t sum_gpu_mib(std::string_view output);

// get_system_memory, get_llm_memory, get_process_stats
std::vector<Command> sysinfo_commands();

}  // namespace kestrune
