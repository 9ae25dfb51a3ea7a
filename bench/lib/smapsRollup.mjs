// The summed memory figures of a process from /proc/PID/smaps_rollup.
import fs from 'node:fs';

// The process's smaps_rollup as a lookup of its fields in kB (0 for a field it lacks). Throws when the
// process has gone.
export function smapsRollup(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  return (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB$`, 'm').exec(text)?.[1] ?? 0);
}
