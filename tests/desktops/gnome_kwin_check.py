"""Checks Vimora on a real headless GNOME Shell and KWin, as a person on those desktops
would meet it, and prints a PASS/FAIL table for each desktop.

Run by scripts/check-desktops.sh as the unprivileged session uid, inside a private folder
the script made for it:
  gnome_kwin_check.py --root DIR --bin-dir BUILD [--desktops gnome,kwin]
Exit status 0 when every check passed, 1 when one failed.
"""

import argparse
import configparser
import json
import os
import re
import signal
import stat
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from desktop_session import (FakeInput, GLib, RemotePointer, Session, Timeout,  # noqa: E402
                             wait_for, xwayland_auth)
from scene_window import colour  # noqa: E402

SCREEN_W, SCREEN_H = 1280, 800
HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"

# The frame's layout around the toolbar's real rectangle: 5-pixel strips beside a hole
# of the capture height, the 40-pixel status bar under it.
STRIP, BOTTOM, START_HEIGHT = 5, 40, 250
TOOLBAR_W, TOOLBAR_H = 288, 64

# The known scene and the recorded rectangle inside it, clear of the top bar and of the
# centred screen-sharing dialog; the offset makes a shifted recording differ.
SCENE = (40, 60, 360, 260)
RECORD = (60, 80, 320, 240)


class Results:
    def __init__(self):
        self.rows = []

    def add(self, desktop, check, ok, detail):
        self.rows.append((desktop, check, ok, detail))
        print(f"[{desktop}] {'PASS' if ok else 'FAIL'} {check}: {detail}", flush=True)

    def table(self, desktop):
        rows = [r for r in self.rows if r[0] == desktop]
        width = max([len(r[1]) for r in rows] + [5])
        lines = [f"== {desktop} ==", f"{'check'.ljust(width)}  result  seen"]
        for _, check, ok, detail in rows:
            lines.append(f"{check.ljust(width)}  {'PASS' if ok else 'FAIL'}    {detail}")
        return "\n".join(lines)

    def all_passed(self):
        return all(r[2] for r in self.rows)


def rect_text(r):
    return f"{r[0]},{r[1]} {r[2]}x{r[3]}"


# ---- the capture frame ----

def frame_windows(s, pid):
    """The toolbar, left strip, right strip and status bar as the X server has them."""
    found = {}
    strips = []
    for w in s.x_windows_of(pid):
        g = s.x_geometry(w)
        if not g:
            continue
        x, y, width, height, name = g
        if (width, height) == (TOOLBAR_W, TOOLBAR_H) and "Vimora" in name:
            found["toolbar"] = (w, (x, y, width, height))
        elif width == STRIP:
            strips.append((w, (x, y, width, height)))
        elif height == BOTTOM:
            found["status bar"] = (w, (x, y, width, height))
    strips.sort(key=lambda item: item[1][0])
    if len(strips) == 2:
        found["left strip"], found["right strip"] = strips
    return found


def expected_layout(toolbar, height):
    x, y, w, h = toolbar
    return {
        "left strip": (x, y + h, STRIP, height),
        "right strip": (x + w - STRIP, y + h, STRIP, height),
        "status bar": (x, y + h + height, w, BOTTOM),
    }


def settled_frame(s, pid, timeout, moved_from=None):
    """The frame once its windows stop moving (and, after a move, once the toolbar has left
    moved_from); what was last seen when the time runs out."""
    last = None
    steady = 0
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        current = frame_windows(s, pid)
        rects = {k: v[1] for k, v in current.items()}
        if len(rects) == 4 and (moved_from is None or rects["toolbar"] != moved_from):
            steady = steady + 1 if rects == last else 0
            if steady >= 3:
                return current
        last = rects
        time.sleep(0.25)
    return frame_windows(s, pid)


def judge_frame(results, desktop, check, frame, asked=None):
    if "toolbar" not in frame:
        results.add(desktop, check, False, "no toolbar window found on the X server")
        return
    toolbar = frame["toolbar"][1]
    seen = f"toolbar {rect_text(toolbar)}"
    if asked and tuple(asked) != toolbar[:2]:
        seen += f" (asked {asked[0]},{asked[1]})"
    wrong = []
    for name, want in expected_layout(toolbar, START_HEIGHT).items():
        if name not in frame:
            wrong.append(f"{name} missing")
        elif frame[name][1] != want:
            wrong.append(f"{name} {rect_text(frame[name][1])}, layout wants {rect_text(want)}")
    results.add(desktop, check, not wrong,
                seen + ("; " + "; ".join(wrong) if wrong else "; strips and status bar in place"))


def frame_checks(s, results, desktop, bin_dir):
    appdata = os.path.join(s.root, "appdata-frame")
    os.makedirs(appdata, mode=0o700, exist_ok=True)
    env = dict(s.env, APPDATA=appdata)
    vimora = s.start("vimora", [os.path.join(bin_dir, "src/app/vimora")], env=env)
    try:
        try:
            wait_for("the toolbar", lambda: "toolbar" in frame_windows(s, vimora.pid), 30, 0.5)
        except Timeout as e:
            results.add(desktop, "frame at start", False,
                        f"{e}; vimora {'exited ' + str(vimora.returncode) if vimora.poll() is not None else 'running'}"
                        f"; log: {s.log_text('vimora')[-300:].strip()}")
            return
        frame = settled_frame(s, vimora.pid, 8)
        judge_frame(results, desktop, "frame at start", frame, asked=(0, 0))
        stacking_check(s, results, desktop, frame)

        places = [
            ("moved from outside", (400, 300)),
            ("near the left edge, partly off", (-100, 300)),
            ("near the right edge, partly off", (SCREEN_W - 150, 300)),
            ("near the top edge, partly off", (400, -20)),
            ("near the bottom edge, partly off", (400, SCREEN_H - 150)),
        ]
        for check, (x, y) in places:
            before = frame_windows(s, vimora.pid).get("toolbar")
            if not before:
                results.add(desktop, check, False, "the toolbar window is gone")
                continue
            s.x_move(before[0], x, y)
            frame = settled_frame(s, vimora.pid, 8, moved_from=before[1])
            judge_frame(results, desktop, check, frame, asked=(x, y))
    finally:
        s.stop(vimora)


def stacking_check(s, results, desktop, frame):
    """Another program's window activated over the frame stays under it, and the frame's
    four windows stay adjacent in the X server's stacking order."""
    names = ["toolbar", "left strip", "right strip", "status bar"]
    if any(n not in frame for n in names):
        results.add(desktop, "stacking", False, "the frame's windows were not all found")
        return
    tx, ty, tw, th = frame["toolbar"][1]
    other = (max(0, tx - 40), max(0, ty - 40), tw + 80, th + START_HEIGHT + BOTTOM + 80)
    r = s.run([PYTHON, os.path.join(HERE, "stacking_probe.py")] +
              [str(frame[n][0]) for n in names] + [str(v) for v in other], 30, env=s.x_env())
    try:
        seen = json.loads(r.stdout.strip().splitlines()[-1])
    except (ValueError, IndexError):
        results.add(desktop, "stacking", False, f"the probe said: {r.stdout.strip()} {r.stderr.strip()[-300:]}")
        return
    if "error" in seen:
        results.add(desktop, "stacking", False, seen["error"])
        return
    t = seen["toolbar"]
    parts = sorted(seen[n] for n in names[1:])
    block = t >= 0 and parts == [t + 1, t + 2, t + 3]
    above = seen["other"] < t
    detail = ", ".join(f"{n} {seen[n]}" for n in names + ["other"])
    results.add(desktop, "stacking: another program's window activated over the frame",
                block and above,
                detail + ("" if block else "; the four windows are not adjacent") +
                ("" if above else "; the other window is above the toolbar"))


# ---- recording through the portal ----

def compare_with_scene(path):
    """None when every frame of the GIF at `path` is the scene's rectangle, else why not."""
    from PIL import Image, ImageSequence

    try:
        image = Image.open(path)
    except OSError as e:
        return f"cannot decode {os.path.basename(path)}: {e}"
    frames = 0
    dx, dy = RECORD[0] - SCENE[0], RECORD[1] - SCENE[1]
    for frame in ImageSequence.Iterator(image):
        frames += 1
        rgb = frame.convert("RGB")
        if rgb.size != (RECORD[2], RECORD[3]):
            return f"frame {frames} is {rgb.size[0]}x{rgb.size[1]}, not {RECORD[2]}x{RECORD[3]}"
        px = rgb.load()
        bad = [(x, y) for y in range(RECORD[3]) for x in range(RECORD[2])
               if px[x, y] != colour(x + dx, y + dy)]
        if bad:
            x, y = bad[0]
            return (f"frame {frames}: {len(bad)} pixels differ, first at {x},{y}: "
                    f"{px[x, y]} instead of {colour(x + dx, y + dy)}")
    return None if frames else "no frames"


def vimora_gif(s, name, bin_dir, appdata, out, dialog_seconds):
    env = dict(s.env, APPDATA=appdata)
    return s.start(name, [os.path.join(bin_dir, "src/cli/vimora-gif"), "--record",
                          ",".join(str(v) for v in RECORD), "--seconds", "2", "--scale", "100",
                          "--dialog-seconds", str(dialog_seconds), "-o", out], env=env)


def finished(s, proc, name, timeout):
    try:
        code = proc.wait(timeout)
    except Exception:
        s.stop(proc)
        return None, f"still running after {timeout} s, ended; says: " + last_line(s, name)
    return code, last_line(s, name)


def last_line(s, name):
    lines = [l.strip() for l in s.log_text(name).replace("\r", "\n").splitlines() if l.strip()]
    return lines[-1] if lines else "(nothing)"


def gnome_screenshot(s, path):
    if os.path.exists(path):
        os.unlink(path)
    r = s.run(["gnome-screenshot", "-f", path], 20)
    if r.returncode != 0 or not os.path.exists(path):
        return None
    from PIL import Image
    return Image.open(path).convert("RGB")


def find_share_button(image):
    """The centre of the dialog's Share button (GNOME's blue suggested action, pale while
    nothing is selected), or None while no dialog shows."""
    xs, ys = [], []
    px = image.load()
    # The right half only: the dialog's check box is the same blue.
    for y in range(40, SCREEN_H // 2, 2):
        for x in range(SCREEN_W // 2 + 100, SCREEN_W - 100, 2):
            r, g, b = px[x, y]
            if b > 200 and r < 180 and g < 205 and b - r > 50:
                xs.append(x)
                ys.append(y)
    if len(xs) < 100:
        return None
    return (sorted(xs)[len(xs) // 2], sorted(ys)[len(ys) // 2])


def gnome_recording(s, results, bin_dir):
    desktop = "GNOME Shell"
    scene = s.start("scene", [PYTHON, os.path.join(HERE, "scene_window.py")]
                    + [str(v) for v in SCENE], env=s.x_env())
    try:
        wait_for("the scene window", lambda: "ready" in s.log_text("scene"), 10)
    except Timeout as e:
        results.add(desktop, "record through the portal", False, f"{e}: {s.log_text('scene')[-300:]}")
        return
    time.sleep(1)
    appdata = os.path.join(s.root, "appdata-record")
    os.makedirs(appdata, mode=0o700, exist_ok=True)
    out1 = os.path.join(s.root, "first.gif")
    gif = vimora_gif(s, "vimora-gif-1", bin_dir, appdata, out1, 60)
    shots = os.path.join(s.root, "shots")
    os.makedirs(shots, exist_ok=True)
    answered = "the dialog never showed"
    try:
        share = wait_for("the screen-sharing dialog",
                         lambda: gif.poll() is None and find_share_button(
                             gnome_screenshot(s, os.path.join(shots, "dialog.png"))), 40, 0.5)
        pointer = RemotePointer(s, SCREEN_W, SCREEN_H)
        try:
            # The monitor row lies centred under the Share button's row.
            pointer.move_to(SCREEN_W // 2, share[1] + 153)
            pointer.click()
            time.sleep(0.5)
            share = find_share_button(gnome_screenshot(s, os.path.join(shots, "selected.png"))) or share
            pointer.move_to(*share)
            pointer.click()
            pointer.park()
        finally:
            pointer.close()
        answered = f"dialog answered (Share at {share[0]},{share[1]})"
    except (Timeout, GLib.Error) as e:
        answered = f"answering the dialog failed: {e}"
    code, said = finished(s, gif, "vimora-gif-1", 60)
    problem = compare_with_scene(out1) if code == 0 else f"exit {code}: {said}"
    results.add(desktop, "record through the portal, pixel for pixel", problem is None,
                f"{answered}; " + (f"{RECORD[2]}x{RECORD[3]} at {RECORD[0]},{RECORD[1]} equals the scene"
                                   if problem is None else problem))

    ini = os.path.join(appdata, "pelasi.ini")
    parser = configparser.ConfigParser()
    token = None
    try:
        parser.read(ini)
        token = parser.get("Portal", "RestoreToken", fallback=None)
        mode = stat.S_IMODE(os.stat(ini).st_mode)
    except (OSError, configparser.Error) as e:
        mode = None
        token = None
        results.add(desktop, "restore token kept", False, f"cannot read pelasi.ini: {e}")
    if mode is not None:
        results.add(desktop, "restore token kept", bool(token) and mode & 0o077 == 0,
                    f"[Portal] RestoreToken {'set' if token else 'missing'}, file mode {mode:o}")

    out2 = os.path.join(s.root, "second.gif")
    gif = vimora_gif(s, "vimora-gif-2", bin_dir, appdata, out2, 15)
    # Nobody answers: a dialog would make the run give up after 15 seconds.
    code, said = finished(s, gif, "vimora-gif-2", 45)
    problem = compare_with_scene(out2) if code == 0 else f"exit {code}: {said}"
    results.add(desktop, "second run asks nothing", problem is None,
                "recorded without a dialog, equals the scene" if problem is None else problem)
    s.stop(scene)


# ---- sessions ----

def gnome(results, root, bin_dir):
    desktop = "GNOME Shell"
    s = Session("gnome", root)
    try:
        s.env.update(XDG_CURRENT_DESKTOP="GNOME", WAYLAND_DISPLAY="wayland-0")
        s.start_buses(system_bus=True)
        s.start("pipewire", ["pipewire"])
        s.start("wireplumber", ["wireplumber"])
        s.start("gnome-shell", ["gnome-shell", "--headless", "--wayland", "--wayland-display",
                                "wayland-0", "--virtual-monitor", f"{SCREEN_W}x{SCREEN_H}"])
        try:
            wait_for("gnome-shell on the bus", lambda: s.has_name("org.gnome.Shell"), 60)
            s.env["DISPLAY"] = wait_for(
                "XWayland's display", lambda: (re.findall(
                    r"Using public X11 display (:\d+)", s.log_text("gnome-shell")) or [None])[-1],
                20)
            s.env["XAUTHORITY"] = wait_for(
                "XWayland's authority file",
                lambda: xwayland_auth(s.run_dir, ".mutter-Xwaylandauth.*"), 20)
            s.update_activation_env({"DISPLAY": s.env["DISPLAY"],
                                     "XAUTHORITY": s.env["XAUTHORITY"]})
            leave_overview(s)
        except (Timeout, GLib.Error) as e:
            results.add(desktop, "session", False,
                        f"{e}; gnome-shell says: {s.log_text('gnome-shell')[-400:].strip()}")
            return
        results.add(desktop, "session", True,
                    f"gnome-shell headless {SCREEN_W}x{SCREEN_H}, XWayland {s.env['DISPLAY']}")
        gnome_recording(s, results, bin_dir)
        frame_checks(s, results, desktop, bin_dir)
    finally:
        s.stop_all()


def leave_overview(s):
    """gnome-shell opens in the overview, and goes into it again just after start-up."""
    prop = ("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties")

    def active():
        return s.call(*prop, "Get", GLib.Variant("(ss)", ("org.gnome.Shell", "OverviewActive")),
                      "(v)")[0]

    def leave():
        try:
            s.call(*prop, "Set", GLib.Variant("(ssv)", ("org.gnome.Shell", "OverviewActive",
                                                        GLib.Variant("b", False))))
            return True
        except GLib.Error:
            return False

    wait_for("gnome-shell's interface", leave, 20, 0.5)
    closed = 0
    deadline = time.monotonic() + 20
    while closed < 6 and time.monotonic() < deadline:
        time.sleep(0.5)
        if active():
            closed = 0
            leave()
        else:
            closed += 1
    if closed < 6:
        raise Timeout("the overview keeps opening")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--desktops", default="gnome,kwin")
    args = parser.parse_args()
    results = Results()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    chosen = args.desktops.split(",")
    names = {"gnome": "GNOME Shell", "kwin": "KWin"}
    for key in chosen:
        started = time.monotonic()
        root = os.path.join(args.root, key)
        try:
            if key == "gnome":
                gnome(results, root, args.bin_dir)
            elif key == "kwin":
                import kwin_check
                kwin_check.kwin(results, root, args.bin_dir)
            else:
                print(f"unknown desktop {key}", file=sys.stderr)
                return 2
        except Exception as e:  # one desktop's crash must not hide the other's results
            results.add(names.get(key, key), "checker", False, f"{type(e).__name__}: {e}")
        print(f"({names.get(key, key)}: {time.monotonic() - started:.0f} s)", flush=True)
    print()
    for key in chosen:
        print(results.table(names.get(key, key)))
        print()
    return 0 if results.all_passed() else 1


if __name__ == "__main__":
    sys.exit(main())
