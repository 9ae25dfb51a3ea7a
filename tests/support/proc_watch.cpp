/*
 * Reads process states from /proc, and polls them to wait for a process to end.
 */
#include "support/proc_watch.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace kestrune::test {

char proc_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may itself hold spaces or ')', so the last ')' counts: "12 (a) b) S 1"
  // gives 'S'.
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

bool ended_eventually(pid_t pid, bool allow_zombie) {
  for (int i = 0; i < 1000; ++i) {
    char state = proc_state(pid);
    if (state == 0 || (allow_zombie && state == 'Z')) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace kestrune::test
