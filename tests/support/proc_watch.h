// Looking at other processes from tests, through /proc.
#pragma once

#include <sys/types.h>

namespace kestrune::test {

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...), or 0 when no such process exists.
char proc_state(pid_t pid);

// Polls until the process has ended: gone, or (with allow_zombie) a zombie that only its parent can clear
// (an orphan's new parent may be slow to reap it). False if it still runs after 10 s.
bool ended_eventually(pid_t pid, bool allow_zombie = true);

}  // namespace kestrune::test
