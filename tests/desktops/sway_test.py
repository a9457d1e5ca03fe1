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
import configparser
import glob
import os
import re
import shutil
import subprocess
import sys
import time

from PIL import Image, ImageSequence

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sway_session import BACKGROUND, SwaySession  # noqa: E402

TOOL_TIMEOUT = 120


class Failure(Exception):
    pass


def log(*args):
    print("[sway]", *args, flush=True)


def check(cond, what):
    if not cond:
        raise Failure(what)
    log("ok:", what)


# --- the known picture ---------------------------------------------------------------
def scene_fills(w, h):
    """The picture of a w x h window: a dark ground, a grid of cells in distinct colours,
    one-pixel lines across it and single-pixel marks in two corners, so that a shift or a
    scaling by one pixel anywhere shows. (x, y, w, h, (r, g, b)) in window coordinates,
    painted in order; the first is the whole window."""
    fills = [(0, 0, w, h, (0x10, 0x20, 0x30))]
    cols, rows = 6, 4
    cw, ch = (w - 8) // cols, (h - 8) // rows
    for j in range(rows):
        for i in range(cols):
            colour = (30 + 40 * i, 20 + 60 * j, 240 - 35 * i - 10 * j)
            fills.append((4 + i * cw + 1, 4 + j * ch + 1, cw - 2, ch - 2, colour))
    fills.append((w // 3, 0, 1, h, (255, 255, 255)))
    fills.append((0, h // 2, w, 1, (0, 0, 0)))
    fills.append((0, 0, 1, 1, (255, 0, 255)))
    fills.append((w - 1, h - 1, 1, 1, (0, 255, 0)))
    return fills


def scene_args(x, y, w, h):
    fills = scene_fills(w, h)
    hexa = lambda c: "%02x%02x%02x" % c  # noqa: E731
    return (["%d,%d,%d,%d" % (x, y, w, h), hexa(fills[0][4])] +
            ["%d,%d,%d,%d,%s" % (fx, fy, fw, fh, hexa(c)) for fx, fy, fw, fh, c in fills[1:]])


def expected_screen(width, height, x, y, w, h):
    img = Image.new("RGB", (width, height), BACKGROUND)
    for fx, fy, fw, fh, c in scene_fills(w, h):
        img.paste(c, (x + fx, y + fy, x + fx + fw, y + fy + fh))
    return img


class Scene:
    """The picture shown by the scene_window program as the session's user."""

    def __init__(self, session, program, x, y, w, h):
        self.rect = (x, y, w, h)
        self.proc = session.spawn([program] + scene_args(x, y, w, h), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, log="scene_window.log")
        line = b""
        deadline = time.monotonic() + 30
        os.set_blocking(self.proc.stdout.fileno(), False)
        while not line.endswith(b"\n"):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise Failure("the scene window did not come up")
            chunk = self.proc.stdout.read()
            if chunk:
                line += chunk
            else:
                time.sleep(0.05)
        check(line.strip() == b"ready", "the scene window is drawn at %d,%d %dx%d" % self.rect)
        # sway shows the window at its next frame; give that a few of them.
        time.sleep(0.5)

    def expected(self, session, rx, ry, rw, rh):
        return expected_screen(session.width, session.height, *self.rect).crop(
            (rx, ry, rx + rw, ry + rh))


# --- reading what was recorded -------------------------------------------------------
def gif_frames(path):
    with Image.open(path) as im:
        loop = im.info.get("loop")
        frames = [f.convert("RGB") for f in ImageSequence.Iterator(im)]
    return frames, loop


def compare(frame, want, what):
    check(frame.size == want.size, "%s is %dx%d" % ((what,) + want.size))
    a, b = frame.tobytes(), want.tobytes()
    if a != b:
        w = want.size[0]
        diffs = [i // 3 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3]]
        first = diffs[0]
        raise Failure("%s differs from the screen in %d pixels; the first at (%d, %d): %s "
                      "where the screen has %s" % (what, len(diffs), first % w, first // w,
                                                   tuple(a[first * 3:first * 3 + 3]),
                                                   tuple(b[first * 3:first * 3 + 3])))
    log("ok: %s equals the screen pixel for pixel" % what)


def check_gif(path, want, what):
    check(os.path.isfile(path) and os.path.getsize(path) > 0, "%s exists" % what)
    frames, loop = gif_frames(path)
    check(len(frames) >= 1, "%s has a frame (it has %d)" % (what, len(frames)))
    check(loop == 0, "%s loops for ever" % what)
    for i, f in enumerate(frames):
        compare(f, want, "frame %d of %s" % (i + 1, what))


def settings_token(appdata):
    path = os.path.join(appdata, "pelasi.ini")
    if not os.path.exists(path):
        return ""
    ini = configparser.ConfigParser(interpolation=None, strict=False)
    ini.optionxform = str
    ini.read(path)
    return ini.get("Portal", "RestoreToken", fallback="").strip()


class BusWatch:
    """The portal's SelectSources calls on the session bus, as dbus-monitor prints them."""

    RULE = ("type='method_call',interface='org.freedesktop.portal.ScreenCast',"
            "member='SelectSources'")

    def __init__(self, session, name):
        self.path = os.path.join(session.logs, name)
        self.proc = session.spawn(["dbus-monitor", "--session", self.RULE], log=name)
        # dbus-monitor says NameLost once it has become a monitor: from then on it sees all.
        deadline = time.monotonic() + 20
        while "NameLost" not in self.text():
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise Failure("dbus-monitor did not start watching the bus")
            time.sleep(0.05)

    def text(self):
        try:
            with open(self.path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def select_sources_calls(self):
        """The restore_token of each SelectSources call, None where a call had none."""
        calls = re.split(r"^method call ", self.text(), flags=re.M)[1:]
        tokens = []
        for c in calls:
            if "member=SelectSources" not in c:
                continue
            m = re.search(r'string "restore_token"\s+variant\s+string "([^"]*)"', c)
            tokens.append(m.group(1) if m else None)
        return tokens


# --- the scenarios ---------------------------------------------------------------------
class Files:
    def __init__(self, session):
        self.appdata = os.path.join(session.dir, "config")
        self.tmpdir = os.path.join(session.dir, "tmp")
        for d in (self.appdata, self.tmpdir):
            os.makedirs(d)
            os.chown(d, session.uid, session.gid)
        self.env = {"APPDATA": self.appdata, "TMPDIR": self.tmpdir}


# The recorded rectangle has a margin of sway's background around the picture; odd
# corners and sizes catch an offset or a rounding anywhere on the way.
SCENE = (301, 203, 240, 160)
RECORD = (291, 193, 260, 180)


def record_cli(s, args, files, out, seconds):
    x, y, w, h = RECORD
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
    Scene(s, args.scene, *SCENE)
    files = Files(s)
    for run in (1, 2):
        watch = BusWatch(s, "select-sources-%d.log" % run)
        before = settings_token(files.appdata)
        record_cli(s, args, files, os.path.join(s.dir, "token-%d.gif" % run), args.seconds)
        watch.stop()
        calls = watch.select_sources_calls()
        check(len(calls) == 1, "run %d asks the portal for sources once (%d calls)" % (run, len(calls)))
        if run == 1:
            check(calls[0] is None, "the first run has no token to give")
        else:
            check(calls[0] == before, "the second run gives the portal the token the first kept")
        check(settings_token(files.appdata) != "",
              "after run %d the settings file holds a restore token" % run)


def keep(args, *paths):
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        for p in paths:
            shutil.copy(p, args.keep)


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
