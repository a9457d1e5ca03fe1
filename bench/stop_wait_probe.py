#!/usr/bin/env python3
"""Runs one `vimora-gif --record` with its standard error on a pseudo-terminal (the
progress line draws only there) and times what the line shows against when the GIF
lands in place.

Usage: stop_wait_probe.py --gif PATH [--timeout S] -- COMMAND...

COMMAND must write the GIF to PATH, which must not exist yet (the probe waits for the
name, which vimora-gif gives the GIF only once it is whole). Prints one line of
key=value pairs, times in seconds from the start:
  frames        the last "Recording: N frames" count
  last_frame    when that count was first shown (the recording's last frame)
  making_gif    when "Making GIF" was first shown (the recording has stopped)
  in_place      when PATH first existed (the GIF in place), or -1
  exited        when the process ended
  status        its exit status (negative: killed by that signal)
  cpu           its user + system CPU seconds
  peak_kb       its peak resident memory (VmHWM)
  said          what else it wrote, with newlines as " | "
"""

import argparse
import os
import pty
import re
import select
import signal
import subprocess
import sys
import time

FRAMES = re.compile(r"Recording: (\d+) frames")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gif", required=True)
    parser.add_argument("--timeout", type=float, default=900.0)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    if os.path.lexists(args.gif):
        parser.error(f"{args.gif} exists already: its arrival could not be seen")

    master, slave = pty.openpty()
    start = time.monotonic()
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=slave, start_new_session=True)
    os.close(slave)

    frames = 0
    last_frame = making_gif = in_place = exited = -1.0
    status = None
    rusage = None
    pending = ""
    said = []

    def take(piece, at):
        nonlocal frames, last_frame, making_gif
        match = FRAMES.search(piece)
        if match:
            count = int(match.group(1))
            if count != frames:
                frames, last_frame = count, at
        elif "Making GIF" in piece:
            if making_gif < 0:
                making_gif = at
        elif piece.strip() and not piece.startswith("Recording"):
            said.append(piece.strip())

    reading = True
    killed = False
    while True:
        now = time.monotonic() - start
        if in_place < 0 and os.path.lexists(args.gif):
            in_place = now
        if status is None:
            pid, wait_status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                exited, rusage = now, usage
                status = os.waitstatus_to_exitcode(wait_status)
                proc.returncode = status
        if status is not None and not reading:
            break
        if now > args.timeout and status is None and not killed:
            killed = True
            os.killpg(proc.pid, signal.SIGKILL)
            said.append(f"killed after {args.timeout:g} s")
        # A short wait: the file's arrival is polled between reads.
        ready, _, _ = select.select([master] if reading else [], [], [], 0.002)
        if not ready:
            if not reading:
                time.sleep(0.002)
            elif status is not None:
                reading = False  # ended and nothing left to read
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: every writer has closed the terminal
            chunk = b""
        if not chunk:
            reading = False
            continue
        at = time.monotonic() - start
        pending += chunk.decode("utf-8", "replace")
        pieces = re.split(r"[\r\n]", pending)
        pending = pieces.pop()
        for piece in pieces:
            take(piece, at)
    take(pending, time.monotonic() - start)
    os.close(master)
    if in_place < 0 and os.path.lexists(args.gif):
        in_place = exited

    cpu = rusage.ru_utime + rusage.ru_stime if rusage else 0.0
    peak = rusage.ru_maxrss if rusage else 0
    print(f"frames={frames} last_frame={last_frame:.3f} making_gif={making_gif:.3f} "
          f"in_place={in_place:.3f} exited={exited:.3f} status={status} cpu={cpu:.2f} "
          f"peak_kb={peak} said={' | '.join(said)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
