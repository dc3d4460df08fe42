#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal and types keys into it at given times.

  pty_keys.py LOG TIMEOUT SCRIPT -- COMMAND...
      SCRIPT: comma-separated SECONDS=KEY steps, times from the start; KEY is a character,
      or one of space, left, right, up, down, home, int, term (the last two send SIGINT and
      SIGTERM). Everything the program writes goes to LOG. Exits with the program's status,
      124 when it is still running TIMEOUT seconds after the start (it is then killed).
"""
import os
import pty
import select
import signal
import sys
import time

KEYS = {"space": b" ", "left": b"\x1b[D", "right": b"\x1b[C", "up": b"\x1b[A", "down": b"\x1b[B",
        "home": b"\x1b[H"}


def main():
    if len(sys.argv) < 6 or sys.argv[4] != "--":
        raise SystemExit(__doc__)
    log_path, timeout, script, command = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[5:]
    steps = []
    for step in filter(None, script.split(",")):
        at, key = step.split("=", 1)
        steps.append((float(at), key))
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    start = time.monotonic()
    with open(log_path, "wb") as log:
        while True:
            now = time.monotonic() - start
            while steps and steps[0][0] <= now:
                key = steps.pop(0)[1]
                if key in ("int", "term"):
                    os.kill(pid, signal.SIGINT if key == "int" else signal.SIGTERM)
                else:
                    os.write(fd, KEYS.get(key, key.encode()))
                log.write(f"\n[pty_keys {now:.3f} s: {key}]\n".encode())
            ended, status = os.waitpid(pid, os.WNOHANG)
            if ended:
                break
            if now > timeout:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                sys.exit(124)
            ready, _, _ = select.select([fd], [], [], 0.02)
            if ready:
                try:
                    log.write(os.read(fd, 65536))
                except OSError:
                    pass
        try:
            while select.select([fd], [], [], 0)[0]:
                data = os.read(fd, 65536)
                if not data:
                    break
                log.write(data)
        except OSError:
            pass
    sys.exit(os.waitstatus_to_exitcode(status))


main()
