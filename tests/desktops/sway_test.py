#!/usr/bin/python3
"""Recording a real sway desktop through the real screen-cast portal.

Each scenario starts its own headless sway session (sway_session.py) with PipeWire, the
given xdg-desktop-portal-wlr and the real xdg-desktop-portal, puts a known picture on the
screen (an override-redirect XWayland window, which lands exactly where it asks, over
sway's solid background), records it with the program as its user would, decodes the GIF
with Pillow and compares it pixel for pixel with the picture. A second run must hand the
portal the restore token the first one kept in the settings file; the portal's
SelectSources calls are read off the session bus with dbus-monitor.

  sway_test.py cli    --backend XDPW --scene SCENE_WINDOW --vimora-gif PATH
  sway_test.py token  --backend XDPW --scene SCENE_WINDOW --vimora-gif PATH
  sway_test.py vimora --backend XDPW --scene SCENE_WINDOW --vimora PATH

Exit status 0 when every check passed. --keep DIR keeps the GIFs and logs there.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recording_checks import (BusWatch, Failure, Files, Scene, check, check_gif,  # noqa: E402
                              keep, log, settings_token)
from sway_session import SwaySession  # noqa: E402

TOOL_TIMEOUT = 120

# --- the scenarios ---------------------------------------------------------------------
# The recorded rectangle has a margin of sway's background around the picture; odd
# corners and sizes catch an offset or a rounding anywhere on the way.
SCENE = (301, 203, 240, 160)
RECORD = (291, 193, 260, 180)


def record_cli(s, args, files, out, seconds):
    r = s.run([args.vimora_gif, "--record", "%d,%d,%d,%d" % RECORD, "--seconds", str(seconds),
               "--scale", "100", "-o", out], env=files.env, timeout=TOOL_TIMEOUT, check=False)
    log("vimora-gif: status %d\n%s%s" % (r.returncode, r.stdout, r.stderr))
    check(r.returncode == 0, "vimora-gif --record ends with status 0")
    return r


def scenario_cli(s, args):
    scene = Scene(s, args.scene, *SCENE)
    files = Files(s)
    out = os.path.join(s.dir, "cli.gif")
    record_cli(s, args, files, out, args.seconds)
    check_gif(out, scene.expected(s, *RECORD), "the GIF of vimora-gif --record")
    keep(args, out)


def scenario_token(s, args):
    """vimora-gif keeps the portal's token as the desktop program does, and hands it back."""
    scene = Scene(s, args.scene, *SCENE)
    files = Files(s)
    for run in (1, 2):
        watch = BusWatch(s, "select-sources-%d.log" % run)
        before = settings_token(files.appdata)
        out = os.path.join(s.dir, "token-%d.gif" % run)
        record_cli(s, args, files, out, args.seconds)
        watch.stop()
        check_gif(out, scene.expected(s, *RECORD), "run %d's GIF" % run)
        calls = watch.select_sources_calls()
        check(len(calls) == 1,
              "run %d asks the portal for sources once (%d calls)" % (run, len(calls)))
        if run == 1:
            check(calls[0] is None, "the first run has no token to give")
        else:
            check(calls[0] == before, "the second run gives the portal the token the first kept")
        check(settings_token(files.appdata) != "",
              "after run %d the settings file holds a restore token" % run)

SCENARIOS = {"cli": scenario_cli, "token": scenario_token}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=sorted(SCENARIOS) + ["vimora"])
    ap.add_argument("--backend", required=True, help="the xdg-desktop-portal-wlr to run")
    ap.add_argument("--scene", required=True, help="the scene_window program")
    ap.add_argument("--vimora-gif")
    ap.add_argument("--vimora")
    ap.add_argument("--seconds", type=float, default=3.0)
    ap.add_argument("--keep", help="a folder for the GIFs and the session's logs")
    args = ap.parse_args()
    # The session's user runs them from folders of its own.
    for name in ("backend", "scene", "vimora_gif", "vimora"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    if args.scenario == "vimora":
        import sway_vimora
        run = sway_vimora.scenario
    else:
        run = SCENARIOS[args.scenario]
    started = time.monotonic()
    session = SwaySession(portal_backend=args.backend)
    try:
        with session:
            log("session up in %.1f s: DISPLAY=%s WAYLAND_DISPLAY=%s" % (
                time.monotonic() - started, session.env["DISPLAY"], session.env["WAYLAND_DISPLAY"]))
            try:
                run(session, args)
            except BaseException:
                session.dump_logs()
                raise
            finally:
                if args.keep:
                    shutil.copytree(session.logs, os.path.join(args.keep, "logs"),
                                    dirs_exist_ok=True)
    except (Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        log("FAILED:", e)
        if isinstance(e, subprocess.CalledProcessError):
            log("stdout:", e.stdout, "stderr:", e.stderr)
        return 1
    log("passed in %.1f s" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
