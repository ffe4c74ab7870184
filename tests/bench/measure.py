#!/usr/bin/env python3
"""Runs one command and reports what it cost, for tests/bench/realistic_run.sh.

    measure.py OUT_FILE COMMAND...

Standard output of the command goes to OUT_FILE; its standard error passes
through. Prints one line: wall seconds (clock around the run), system
seconds, peak RSS in KiB (GNU time), bytes the command passed to write calls (wchar of
/proc/PID/io, read before the process is reaped), and its exit status.
"""
import os
import subprocess
import sys
import time


def main():
    out_path, command = sys.argv[1], sys.argv[2:]
    with open(out_path, "wb") as out:
        start = time.monotonic()
        # GNU time reports the peak RSS of the command itself (a child of
        # this process would inherit this one's peak); /proc/PID/io of GNU
        # time counts the command it reaped.
        child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", out_path + ".rss"] + command,
                                 stdout=out)
        os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
        end = time.monotonic()
        wchar = 0
        try:
            for line in open(f"/proc/{child.pid}/io"):
                if line.startswith("wchar:"):
                    wchar = int(line.split()[1])
        except OSError:
            pass
        _, status, usage = os.wait4(child.pid, 0)
        try:
            rss = int(open(out_path + ".rss").read().split()[-1])
        except (OSError, ValueError, IndexError):
            rss = 0
    print(f"{end - start:.3f} {usage.ru_stime:.3f} {rss} {wchar} "
          f"{os.waitstatus_to_exitcode(status)}")


if __name__ == "__main__":
    main()
