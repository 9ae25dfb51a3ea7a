// Start-up marks for benchmarks. With KESTRUNE_BENCH_LOG naming a file, each mark appends one line
// "<name> <CLOCK_MONOTONIC nanoseconds>" to it (start, gtk, state, view, window, committed, bundle, render, paint,
// live, tray, and "command" per command message as it arrives). Without it, nothing is written or injected.
#pragma once

#include <webkit2/webkit2.h>

namespace kestrune::shell {

// Whether a benchmark asked for the marks.
bool bench_log_enabled();
// Appends the mark, when asked for.
void bench_mark(const char* name);
// When asked for: a page script and a message channel through which the page reports when its script
// bundle has run, when the first content reached #root, when that was painted and when React took over.
void install_page_marks(WebKitUserContentManager* content);

}  // namespace kestrune::shell
