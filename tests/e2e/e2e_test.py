#!/usr/bin/python3
"""Records a real video with the real program, the way a person does it.

On a private X server (with the openbox window manager, or with none) a short clip with
known colours plays in ffplay; vimora starts; its frame is dragged over the video with the
mouse; Start, about two seconds, Stop, make GIF. The GIF is then read with Pillow (an
independent decoder) and checked: its size, its number of frames, its colours, its loop.
Copy must put the same bytes on the clipboard (read with xclip), Save must write an
identical file, a second GIF at 100 % and 10 fps from the same recording must be larger and
slower, and closing must remove the working files and write the settings.

Usage: e2e_test.py --vimora PATH [--wm openbox|none] [--artifacts DIR] [--demo OUT.gif]
Exit status 0 when every check passed.
"""
import argparse
import glob
import io
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

from PIL import Image, ImageSequence

# The clip: left half pure red, right half pure blue, and a white bar that sweeps across,
# so that every video frame differs from the one before.
CLIP_W, CLIP_H, CLIP_FPS = 360, 320, 25
CLIP_LEFT, CLIP_TOP = 500, 180
RED, BLUE = (255, 0, 0), (0, 0, 255)

# Toolbar layout (client pixels) of the program.
TOOLBAR_H = 64
START_BTN = (3 + 31, 32 + 12)
MAKEGIF_BTN = (3 + 63 + 1 + 43, 32 + 12)
MORE_BTN = (3 + 63 + 1 + 87 + 1 + 33, 32 + 12)
STRIP_W = 5
# The preview's buttons: save at (1, H - 35), copy right of it, each 90 pixels wide.
PREVIEW_BTN_W = 90


class Failure(Exception):
    pass


def log(*args):
    print("[e2e]", *args, flush=True)


def check(cond, what):
    if not cond:
        raise Failure(what)
    log("ok:", what)


class Session:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="vimora-e2e-")
        self.procs = []
        self.env = dict(os.environ)
        self.appdata = os.path.join(self.tmp, "config")
        self.workroot = os.path.join(self.tmp, "tmp")
        os.makedirs(self.appdata)
        os.makedirs(self.workroot)
        self.artifacts = args.artifacts

    # --- processes -------------------------------------------------------------------
    def start_x(self):
        r, w = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-noreset",
             "-nolisten", "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(w)
        self.procs.append(xvfb)
        number = b""
        deadline = time.time() + 30
        while not number.endswith(b"\n"):
            if time.time() > deadline:
                raise Failure("Xvfb did not start")
            chunk = os.read(r, 16)
            if not chunk:
                raise Failure("Xvfb exited")
            number += chunk
        os.close(r)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.tmp, "runtime")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        log("X server on", self.env["DISPLAY"])
        if self.args.wm == "openbox":
            self.spawn(["openbox"])
            time.sleep(1.0)

    def spawn(self, argv, **kw):
        p = subprocess.Popen(argv, env=kw.pop("env", self.env), stdout=kw.pop("stdout", subprocess.DEVNULL),
                             stderr=kw.pop("stderr", subprocess.DEVNULL), **kw)
        self.procs.append(p)
        return p

    def run(self, argv, **kw):
        return subprocess.run(argv, env=self.env, check=True, capture_output=True, **kw)

    def xdo(self, *words):
        return self.run(["xdotool"] + [str(w) for w in words]).stdout.decode()

    def stop_all(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    # --- windows ---------------------------------------------------------------------
    def find_window(self, name, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                                 env=self.env, capture_output=True).stdout.decode().split()
            if out:
                return out[0]
            time.sleep(0.2)
        raise Failure("no visible window named %r" % name)

    def window_gone(self, name, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                                 env=self.env, capture_output=True).stdout.decode().split()
            if not out:
                return True
            time.sleep(0.2)
        return False

    def geometry(self, wid):
        # xwininfo's absolute corner is right under a reparenting window manager too.
        out = self.run(["xwininfo", "-id", wid]).stdout.decode()
        values = {}
        for line in out.splitlines():
            if ":" in line:
                key, value = line.split(":", 1)
                values[key.strip()] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def click(self, x, y):
        self.xdo("mousemove", "--sync", x, y)
        time.sleep(0.15)
        self.xdo("click", "1")
        time.sleep(0.3)

    def keys(self, *names):
        for k in names:
            self.xdo("key", k)
            time.sleep(0.25)

    def screenshot(self, name):
        if not self.artifacts:
            return
        os.makedirs(self.artifacts, exist_ok=True)
        path = os.path.join(self.artifacts, name)
        self.run(["import", "-window", "root", path])
        log("screenshot", path)

    # --- files -----------------------------------------------------------------------
    def work_dirs(self):
        return glob.glob(os.path.join(self.workroot, "vimora-*"))

    def current_gif(self):
        gifs = [g for d in self.work_dirs() for g in glob.glob(os.path.join(d, "*.gif"))
                if not os.path.basename(g).startswith("copy")]
        return gifs[0] if len(gifs) == 1 else None

    def wait_for_gif(self, other_than=None, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            g = self.current_gif()
            if g and g != other_than and os.path.getsize(g) > 0:
                # The preview opens once the file is complete.
                return g
            time.sleep(0.2)
        raise Failure("no GIF appeared in the working folder")


def make_clip(path):
    size = "s=%dx%d:r=%d" % (CLIP_W // 2, CLIP_H, CLIP_FPS)
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
         "-f", "lavfi", "-i", "color=c=red:" + size,
         "-f", "lavfi", "-i", "color=c=blue:" + size,
         "-f", "lavfi", "-i", "color=c=white:s=24x%d:r=%d" % (CLIP_H, CLIP_FPS),
         "-filter_complex", "[0][1]hstack[bg];[bg][2]overlay=x='mod(t*180,%d)':y=0" % CLIP_W,
         "-t", "30", "-c:v", "ffv1", "-pix_fmt", "bgr0", path], check=True)


def decode(path):
    im = Image.open(path)
    frames, delays = [], []
    for fr in ImageSequence.Iterator(im):
        frames.append(fr.convert("RGB").copy())
        delays.append(fr.info.get("duration"))
    return im.size, frames, delays, im.info.get("loop")


def near(c, want, tol=40):
    return all(abs(a - b) <= tol for a, b in zip(c, want))


def median_colour(img, box):
    crop = img.crop(box)
    px = sorted(crop.getdata(), key=lambda p: sum(p))
    return px[len(px) // 2]


def close_program(s, tx, ty, tw, app):
    # The toolbar's close button sits at its top right corner.
    s.click(tx + tw - 3 - 12, ty + 10)
    try:
        code = app.wait(30)
    except subprocess.TimeoutExpired:
        raise Failure("vimora did not end after the close button")
    check(code == 0, "vimora ends normally")
    check(not s.work_dirs(), "closing removes the working folder and its files")


def scenario(s):
    s.start_x()
    clip = os.path.join(s.tmp, "clip.mkv")
    make_clip(clip)
    s.spawn(["ffplay", "-hide_banner", "-loglevel", "error", "-an", "-noborder", "-loop", "0",
             "-left", str(CLIP_LEFT), "-top", str(CLIP_TOP), clip])
    time.sleep(1.5)

    # The copy for chat is kept in the cache folder: the test's own.
    cache = os.path.join(s.tmp, "cache")
    env = dict(s.env, APPDATA=s.appdata, TMPDIR=s.workroot, XDG_CACHE_HOME=cache)
    t0 = time.time()
    app = s.spawn([s.args.vimora], env=env, stdout=open(os.path.join(s.tmp, "vimora.out"), "w"),
                  stderr=subprocess.STDOUT)
    toolbar = s.find_window("^Vimora$")
    log("vimora up after %.1f s" % (time.time() - t0))
    time.sleep(1.0)
    tx, ty, tw, th = s.geometry(toolbar)
    check(th == TOOLBAR_H, "the toolbar is %d pixels high" % TOOLBAR_H)

    # Drag the toolbar by its body so that the hole lies over the clip.
    want_x, want_y = CLIP_LEFT + 20 - STRIP_W, CLIP_TOP + 30 - TOOLBAR_H
    grab = (tx + 90, ty + 12)
    s.xdo("mousemove", "--sync", *grab)
    s.xdo("mousedown", "1")
    for f in (0.25, 0.5, 0.75, 1.0):
        s.xdo("mousemove", "--sync", int(grab[0] + (want_x - tx) * f), int(grab[1] + (want_y - ty) * f))
        time.sleep(0.1)
    s.xdo("mouseup", "1")
    time.sleep(0.8)
    tx, ty, tw, th = s.geometry(toolbar)
    check((tx, ty) == (want_x, want_y), "the frame follows the mouse to (%d, %d)" % (want_x, want_y))
    cap_w, cap_h = tw - 2 * STRIP_W, 250
    s.screenshot("frame-over-video.png")

    # Record about two seconds.
    s.xdo("mousemove", "--sync", tx + START_BTN[0], ty + START_BTN[1])
    time.sleep(0.3)
    started = time.time()
    s.xdo("click", "1")
    time.sleep(max(0.0, 2.0 - (time.time() - started)))
    before_stop = time.time()
    s.xdo("click", "1")  # the pointer still rests on Start, which now reads Stop
    recorded = (before_stop + time.time()) / 2 - started
    time.sleep(0.8)
    s.click(tx + MAKEGIF_BTN[0], ty + MAKEGIF_BTN[1])
    preview = s.find_window("^Preview$", timeout=60)
    gif1 = s.wait_for_gif()
    time.sleep(1.0)
    s.screenshot("preview.png")

    size, frames, delays, loop = decode(gif1)
    check(size == (cap_w // 2, cap_h // 2), "the GIF is the capture rectangle at 50 %% (%dx%d)" % size)
    check(loop == 0, "the GIF loops for ever")
    log("delays (ms):", delays)
    check(all(d % 50 == 0 and d > 0 for d in delays),
          "every frame shows a multiple of 5 hundredths (20 fps, repeats joined)")
    expected = recorded * 20
    captured = sum(delays) // 50
    log("recorded %.2f s: %d frames captured, %d distinct" % (recorded, captured, len(frames)))
    check(0.6 * expected <= captured <= expected + 6,
          "about two seconds at 20 fps: %d frames for %.1f expected" % (captured, expected))
    check(len(frames) >= 0.6 * captured,
          "most captured frames differ from the one before (%d of %d)" % (len(frames), captured))
    w, h = size
    # The hole's left edge lies 20 px into the clip's red half, its right edge in the blue.
    reds = blues = 0
    for img in frames:
        left = median_colour(img, (2, h // 2 - 10, w // 6, h // 2 + 10))
        right = median_colour(img, (w - w // 6, h // 2 - 10, w - 2, h // 2 + 10))
        reds += near(left, RED)
        blues += near(right, BLUE)
    check(reds >= len(frames) * 0.8 and blues >= len(frames) * 0.8,
          "the GIF's colours are the video's (red left in %d, blue right in %d of %d frames)"
          % (reds, blues, len(frames)))

    # Copy, then read the clipboard from another process.
    px, py, pw, ph = s.geometry(preview)
    save_btn = (px + 1 + PREVIEW_BTN_W // 2, py + ph - 35 + 15)
    copy_btn = (px + PREVIEW_BTN_W + 2 + PREVIEW_BTN_W // 2, py + ph - 35 + 15)
    s.click(*copy_btn)
    time.sleep(0.5)
    targets = s.run(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"], timeout=20).stdout.decode()
    check("image/gif" in targets, "the clipboard offers image/gif")
    check("image/png" not in targets, "the clipboard offers no still image")
    pasted = s.run(["xclip", "-selection", "clipboard", "-t", "image/gif", "-o"], timeout=20).stdout
    with open(gif1, "rb") as f:
        gif1_bytes = f.read()
    check(pasted == gif1_bytes, "Copy puts the GIF's very bytes on the clipboard")
    uris = s.run(["xclip", "-selection", "clipboard", "-t", "text/uri-list", "-o"],
                 timeout=20).stdout.decode().split()
    copied = urllib.parse.unquote(urllib.parse.urlparse(uris[0]).path) if len(uris) == 1 else ""
    check(os.path.dirname(copied) == os.path.join(cache, "vimora"),
          "the clipboard names one file, in the cache folder: %s" % uris)

    # Save into a new file through the save dialog.
    saved = os.path.join(s.tmp, "saved.gif")
    s.click(*save_btn)
    dialog = s.find_window("Save|保存|另存为", timeout=20)
    time.sleep(0.8)
    s.xdo("key", "ctrl+a")
    s.xdo("type", "--delay", "20", saved)
    time.sleep(0.3)
    s.xdo("key", "Return")
    deadline = time.time() + 20
    while not os.path.exists(saved) and time.time() < deadline:
        time.sleep(0.2)
    time.sleep(0.5)
    with open(saved, "rb") as f:
        check(f.read() == gif1_bytes, "Save writes an identical file")
    del dialog
    if s.args.demo:
        shutil.copyfile(saved, s.args.demo)
        close_program(s, tx, ty, tw, app)
        return

    # A second GIF from the same recording at 100 % and 10 fps, chosen in the menu.
    s.click(tx + MORE_BTN[0], ty + MORE_BTN[1])
    time.sleep(0.6)
    s.keys("Down", "Down", "Right")
    time.sleep(0.4)
    s.screenshot("options-menu.png")
    s.keys("Down", "Down", "Return")  # 10帧/秒 in the GIF frame rate pop-up
    s.click(tx + MORE_BTN[0], ty + MORE_BTN[1])
    time.sleep(0.6)
    s.keys("Down", "Down", "Down", "Right", "Return")  # 视频尺寸的100%
    s.click(tx + MAKEGIF_BTN[0], ty + MAKEGIF_BTN[1])
    gif2 = s.wait_for_gif(other_than=gif1)
    time.sleep(1.0)
    size2, frames2, delays2, loop2 = decode(gif2)
    check(size2 == (cap_w, cap_h), "the second GIF is at 100 %% (%dx%d)" % size2)
    check([d * 2 for d in delays] == delays2,
          "the second GIF shows each frame twice as long (10 fps)")
    check(len(frames2) == len(frames), "both GIFs come from the same recording")
    check(os.path.getsize(gif2) > len(gif1_bytes), "the 100 % GIF is the larger one")
    check(not os.path.exists(gif1), "the first working file was replaced")

    # The About box from the menu's last item.
    s.click(tx + MORE_BTN[0], ty + MORE_BTN[1])
    time.sleep(0.6)
    s.keys("Up", "Return")
    s.find_window("^About$", timeout=20)
    time.sleep(0.8)
    s.screenshot("about.png")
    s.keys("Escape")
    check(s.window_gone("^About$"), "the About box closes")

    close_program(s, tx, ty, tw, app)
    # A paste after closing still finds the file the clipboard named, for the user alone.
    check(os.path.isfile(copied) and open(copied, "rb").read() == gif1_bytes and
          os.stat(copied).st_mode & 0o777 == 0o600,
          "the copied file outlives the program, owner-only")
    with open(os.path.join(s.appdata, "pelasi.ini")) as f:
        ini = f.read()
    check("[Param]" in ini and "Rate1=20" in ini and "Rate2=10" in ini and "Ratio=100" in ini,
          "closing writes the settings")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vimora", required=True)
    ap.add_argument("--wm", default="openbox", choices=["openbox", "none"])
    ap.add_argument("--artifacts")
    ap.add_argument("--demo", metavar="OUT.gif",
                    help="stop after the first GIF is saved, and keep it at OUT.gif")
    args = ap.parse_args()
    s = Session(args)
    started = time.time()
    try:
        scenario(s)
    except (Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        log("FAILED:", e)
        try:
            s.screenshot("failure.png")
        except Exception:
            pass
        out = os.path.join(s.tmp, "vimora.out")
        if os.path.exists(out):
            sys.stdout.write(open(out).read())
        s.stop_all()
        return 1
    finally:
        s.stop_all()
    shutil.rmtree(s.tmp, ignore_errors=True)
    log("passed in %.1f s" % (time.time() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
