"""What the tests of real desktops check a recording with: the known picture and the
window that shows it, the GIF decoded with Pillow and compared pixel for pixel, the settings
file's restore token, and the portal's SelectSources calls as dbus-monitor sees them."""
import configparser
import os
import re
import shutil
import subprocess
import time

from PIL import Image, ImageSequence

from sway_session import BACKGROUND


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


def overlaps(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    return ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah


class Scene:
    """The picture, shown by the scene_window program as the session's user, and a small
    blinking ticker elsewhere: sway sends a screen-cast frame only when something on the
    screen changes, and a cast that starts on a still screen would never get its first."""

    TICKER = (0, 0, 8, 8)

    def __init__(self, session, program, x, y, w, h):
        self.rect = (x, y, w, h)
        if overlaps(self.rect, self.TICKER):
            raise Failure("the picture %s would cover the ticker" % (self.rect,))
        self.procs = [
            self._show(session, [program] + scene_args(x, y, w, h), "the scene window"),
            self._show(session, [program, "--blink", "100", "%d,%d,%d,%d" % self.TICKER,
                                 "ff8000"], "the ticker"),
        ]
        log("the scene window is drawn at %d,%d %dx%d" % self.rect)
        # sway shows the window at its next frame; give that a few of them.
        time.sleep(0.5)

    @staticmethod
    def _show(session, argv, what):
        proc = session.spawn(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             log="scene_window.log")
        line = b""
        deadline = time.monotonic() + 30
        os.set_blocking(proc.stdout.fileno(), False)
        while not line.endswith(b"\n"):
            if time.monotonic() > deadline or proc.poll() is not None:
                raise Failure("%s did not come up" % what)
            chunk = proc.stdout.read()
            if chunk:
                line += chunk
            else:
                time.sleep(0.05)
        if line.strip() != b"ready":
            raise Failure("%s said %r" % (what, line))
        return proc

    def stop(self):
        for p in self.procs:
            p.terminate()
            p.wait(10)

    def expected(self, session, rx, ry, rw, rh):
        if overlaps((rx, ry, rw, rh), self.TICKER):
            raise Failure("the rectangle %s would record the ticker" % ((rx, ry, rw, rh),))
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


class Files:
    """The settings folder (APPDATA) and TMPDIR of the program under test, the session
    user's."""

    def __init__(self, session):
        self.appdata = os.path.join(session.dir, "config")
        self.tmpdir = os.path.join(session.dir, "tmp")
        for d in (self.appdata, self.tmpdir):
            os.makedirs(d)
            os.chown(d, session.uid, session.gid)
        self.env = {"APPDATA": self.appdata, "TMPDIR": self.tmpdir}


def keep(args, *paths):
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        for p in paths:
            shutil.copy(p, args.keep)
