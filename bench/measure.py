#!/usr/bin/env python3
"""Runs a command and prints what it cost, on one line:
     <wall s> <cpu s> <peak rss MiB> <peak descriptors> <exit code>
CPU is user plus system time of the command and its children; the peak resident set is the
largest of the command or a child (getrusage); the peak descriptors are sampled from
/proc/<pid>/fd every millisecond, so a peak shorter than that may be missed. The command's own
output goes to /dev/null unless ZT_MEASURE_OUT names a file for it.

  measure.py COMMAND [ARGS...]
"""
import os
import sys
import time


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out_path = os.environ.get("ZT_MEASURE_OUT", os.devnull)
    out = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    actions = [(os.POSIX_SPAWN_DUP2, out, 1), (os.POSIX_SPAWN_DUP2, out, 2)]
    start = time.monotonic()
    pid = os.posix_spawnp(sys.argv[1], sys.argv[1:], os.environ, file_actions=actions)
    os.close(out)
    fd_dir = f"/proc/{pid}/fd"
    peak_fds = 0
    while True:
        waited, status, usage = os.wait4(pid, os.WNOHANG)
        if waited == pid:
            break
        try:
            peak_fds = max(peak_fds, len(os.listdir(fd_dir)))
        except OSError:
            pass  # between the end and the wait
        time.sleep(0.001)
    wall = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    cpu = usage.ru_utime + usage.ru_stime
    print(f"{wall:.3f} {cpu:.3f} {usage.ru_maxrss / 1024:.1f} {peak_fds} {code}")


if __name__ == "__main__":
    main()
