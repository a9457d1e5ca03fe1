"""The desktop program on a real sway desktop: Start, Stop and make GIF as a person presses
them (xdotool on the session's XWayland display), twice, the second run with the restore
token the first kept. The frame is wherever sway put it: the hole it records is read from
the real window rectangles, the known picture is painted exactly into that hole, and the
GIF must equal it pixel for pixel (a shift by one pixel brings in the toolbar, a strip, the
status bar or sway's background at an edge)."""
import glob
import os
import subprocess
import time

from recording_checks import (BusWatch, Failure, Files, Scene, check, check_gif, keep, log,
                              settings_token)

# The toolbar's buttons, in its client pixels.
START_BTN = (3 + 31, 32 + 12)
MAKEGIF_BTN = (3 + 63 + 1 + 43, 32 + 12)
CLOSE_BTN_FROM_RIGHT = 3 + 12


class Vimora:
    def __init__(self, s, args, files, run):
        self.s, self.files = s, files
        self.proc = s.spawn([args.vimora], env=files.env, log="vimora-%d.log" % run)
        self.toolbar = self.wait_window("^Vimora$")

    def wait_window(self, name, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise Failure("vimora ended early (status %s)" % self.proc.returncode)
            r = self.s.run(["xdotool", "search", "--onlyvisible", "--name", name], check=False)
            ids = r.stdout.split()
            if ids:
                return ids[0]
            time.sleep(0.2)
        raise Failure("no visible window named %r" % name)

    def geometry(self, wid):
        out = self.s.run(["xwininfo", "-id", str(wid)]).stdout
        v = {}
        for line in out.splitlines():
            if ":" in line:
                key, value = line.split(":", 1)
                v[key.strip()] = value.strip()
        return (int(v["Absolute upper-left X"]), int(v["Absolute upper-left Y"]),
                int(v["Width"]), int(v["Height"]))

    def windows(self):
        """The program's visible windows other than the toolbar, with their rectangles."""
        r = self.s.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)],
                       check=False)
        return [(w, self.geometry(w)) for w in r.stdout.split() if w != self.toolbar]

    def wait_laid_out(self, timeout=30):
        """Until the frame's three other windows are up and nothing has moved for a while:
        the program lays its frame out around wherever sway put the toolbar."""
        def layout():
            return [self.geometry(self.toolbar)] + sorted(g for _, g in self.windows())
        last = None
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            now = layout()
            if now == last and len(now) >= 4:
                return
            last = now
            time.sleep(0.7)
        raise Failure("the frame's windows did not settle: %s" % (last,))

    def click(self, x, y):
        self.s.run(["xdotool", "mousemove", str(x), str(y)])
        time.sleep(0.3)
        self.s.run(["xdotool", "click", "1"])
        time.sleep(0.3)

    def to_front(self):
        # sway centres the preview, and may put a part of the frame, over the toolbar; as a
        # person would, bring the toolbar forward first (sway raises what it focuses).
        self.s.swaymsg('[title="^Vimora$"]', "focus")
        time.sleep(0.3)

    def press(self, button):
        self.to_front()
        tx, ty, _, _ = self.geometry(self.toolbar)
        self.click(tx + button[0], ty + button[1])

    def gifs(self):
        return [g for d in glob.glob(os.path.join(self.files.tmpdir, "vimora-*"))
                for g in glob.glob(os.path.join(d, "*.gif"))
                if not os.path.basename(g).startswith("copy")]

    def close(self):
        self.to_front()
        tx, ty, tw, _ = self.geometry(self.toolbar)
        self.click(tx + tw - CLOSE_BTN_FROM_RIGHT, ty + 10)
        try:
            code = self.proc.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("vimora did not end after its close button")
        check(code == 0, "vimora ends normally")


# The frame's parts as the program lays them out around its toolbar: strips this wide, and
# a capture this high until the user resizes it.
STRIP_W = 5
CAPTURE_H = 250


def frame_hole(app):
    """The capture hole: below the toolbar, between the strips, above the status bar, from
    the windows as the X server has them. When they frame no hole, the hole the toolbar's
    real rectangle implies, with a sentence saying how the frame fell apart."""
    tx, ty, tw, th = app.geometry(app.toolbar)
    implied = (tx + STRIP_W, ty + th, tw - 2 * STRIP_W, CAPTURE_H)
    parts = [g for _, g in app.windows() if g[2] > 1 and g[3] > 1]
    strips = sorted((g for g in parts if g[3] > g[2]), key=lambda g: g[0])
    bars = [g for g in parts if g[2] > g[3]]
    described = "toolbar %s, other windows %s" % ((tx, ty, tw, th), parts)
    log("the frame's windows:", described)
    if len(strips) != 2 or len(bars) != 1:
        return implied, "the frame is not a toolbar, two strips and a status bar: " + described
    (lx, ly, lw, lh), (rx, ry, rw, rh) = strips
    bx, by, bw, bh = bars[0]
    hole = (lx + lw, ty + th, rx - (lx + lw), by - (ty + th))
    framed = (hole[2] > 0 and hole[3] > 0 and ly == ry == hole[1] and
              lh == rh == hole[3] and bx == lx and bx + bw == rx + rw and lx == tx and
              rx + rw == tx + tw)
    if not framed:
        return implied, ("sway's placement breaks the frame apart (the strips and the status "
                         "bar do not frame a hole under the toolbar): " + described)
    check(hole == implied, "the hole between the frame's windows is %d,%d %dx%d" % hole)
    return hole, None


def wait_for(what, predicate, timeout):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise Failure("timed out after %d s waiting for %s" % (timeout, what))
        time.sleep(0.1)


def backend_casts(s):
    """How many casts xdg-desktop-portal-wlr has begun streaming, from its log."""
    try:
        with open(os.path.join(s.logs, "xdg-desktop-portal-wlr.log"), errors="replace") as f:
            return f.read().count('stream state changed to "streaming"')
    except FileNotFoundError:
        return 0


def one_run(s, args, files, run):
    app = Vimora(s, args, files, run)
    app.wait_laid_out()
    hole, broken = frame_hole(app)
    if broken:
        log("NOTE:", broken, "- recording the hole the toolbar implies, %d,%d %dx%d" % hole)
    scene = Scene(s, args.scene, *hole)
    watch = BusWatch(s, "select-sources-vimora-%d.log" % run)
    before = settings_token(files.appdata)

    casts = backend_casts(s)
    app.press(START_BTN)
    # The first frame of a cold cast can take seconds; the recording goes on meanwhile.
    wait_for("the portal's backend to start casting", lambda: backend_casts(s) > casts, 60)
    time.sleep(2.0)
    app.press(START_BTN)  # now reads Stop
    time.sleep(1.0)
    app.press(MAKEGIF_BTN)
    app.wait_window("^Preview$", timeout=90)
    gifs = app.gifs()
    check(len(gifs) == 1, "make GIF leaves one GIF in the working folder (%d)" % len(gifs))
    check_gif(gifs[0], scene.expected(s, *hole), "run %d's GIF" % run)
    keep(args, gifs[0])
    watch.stop()

    calls = watch.select_sources_calls()
    check(len(calls) == 1, "run %d asks the portal for sources once (%d calls)" % (run, len(calls)))
    if run == 1:
        check(calls[0] is None, "the first run has no token to give")
    else:
        check(before != "" and calls[0] == before,
              "the second run gives the portal the token the first kept")
    app.close()
    scene.stop()
    check(settings_token(files.appdata) != "",
          "after run %d the settings file holds a restore token" % run)
    return broken


def scenario(s, args):
    files = Files(s)
    # GIFs at the recorded size, so that every pixel can be compared.
    with open(os.path.join(files.appdata, "pelasi.ini"), "w") as f:
        f.write("[Param]\nRate1=20\nRate2=20\nRatio=100\n")
    os.chown(os.path.join(files.appdata, "pelasi.ini"), s.uid, s.gid)
    broken = [one_run(s, args, files, run) for run in (1, 2)]
    # Last, so that a frame that fell apart does not hide what the recordings showed.
    check(not any(broken), broken[0] or broken[1] or "the frame's windows frame its hole")
