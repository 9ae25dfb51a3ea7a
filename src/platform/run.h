// Running a short outside program to its end and collecting what it printed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kestrune {

struct RunResult {
  ExitStatus status;
  std::string output;     // standard output, as bytes
  bool timed_out = false;  // the program was killed after the time-out; status then tells the signal
};

// Runs argv (looked up on PATH, no shell) with standard input from /dev/null, standard output captured and
// standard error discarded, in its own process group. When it has not ended after `timeout`, the group is
// killed and the result says so. Throws ProcessError when the program cannot be started.
RunResult run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace kestrune
