"""The KWin half of the desktop checks: headless kwin_wayland with XWayland and KDE's
screen-cast portal. KWin's virtual backend delivers no screen-cast frame on a machine
without a GPU, so recording is checked only up to the portal's answer to Start."""

import os
import select
import shutil
import signal
import subprocess
import sys
import time

from desktop_session import FakeInput, GLib, Gio, Session, Timeout, wait_for
from gnome_kwin_check import RECORD, SCREEN_H, SCREEN_W, frame_checks, last_line

DESKTOP = "KWin"


def kwin_screenshot(s, path):
    """The screen through KWin's own ScreenShot2 interface, as a PIL image, or None."""
    from PIL import Image

    read_fd, write_fd = os.pipe()
    try:
        fds = Gio.UnixFDList.new()
        index = fds.append(write_fd)
        reply, _ = s.bus.call_with_unix_fd_list_sync(
            "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
            "CaptureActiveScreen", GLib.Variant("(a{sv}h)", ({}, index)),
            GLib.VariantType.new("(a{sv})"), Gio.DBusCallFlags.NONE, 10000, fds, None)
        os.close(write_fd)
        write_fd = -1
        info = reply.unpack()[0]
        data = b""
        deadline = time.monotonic() + 5
        while True:
            # KWin writes once it has painted a frame, which its virtual backend may never do.
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_fd], [], [], left)[0]:
                print("KWin screenshot: no image within 5 s", flush=True)
                return None
            chunk = os.read(read_fd, 1 << 20)
            if not chunk:
                break
            data += chunk
    except GLib.Error as e:
        print(f"KWin screenshot: {e.message}", flush=True)
        return None
    finally:
        if write_fd >= 0:
            os.close(write_fd)
        os.close(read_fd)
    w, h, stride = info["width"], info["height"], info["stride"]
    # QImage::Format_ARGB32 or RGB32 in memory: B, G, R, A on a little-endian machine.
    image = Image.frombuffer("RGBA", (w, h), data, "raw", "BGRA", stride, 1).convert("RGB")
    image.save(path)
    return image


def start_kwin(s, results):
    kwin = os.path.join(s.root, "kwin_wayland")
    # The packaged binary carries a file capability that a container may refuse to run.
    shutil.copyfile("/usr/bin/kwin_wayland", kwin)
    os.chmod(kwin, 0o755)
    # KWin gives its screenshot interface to programs whose desktop entry asks for it:
    # this checker's interpreter, in the session's own data folder only.
    apps = os.path.join(s.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "vimora-desktop-check.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Vimora desktop check\n"
                f"Exec={os.path.realpath(sys.executable)}\nNoDisplay=true\n"
                "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n")
    s.run(["kbuildsycoca5", "--noincremental"], 60)
    config = s.env["XDG_CONFIG_HOME"]
    with open(os.path.join(config, "kscreenlockerrc"), "w") as f:
        f.write("[Daemon]\nAutolock=false\nLockOnResume=false\n")
    env_file = os.path.join(s.run_dir, "kwin-client.env")
    # KWin hands its clients the XWayland display and authority: a first client tells.
    client = os.path.join(s.root, "first-client.sh")
    with open(client, "w") as f:
        f.write(f'#!/bin/sh\nenv > "{env_file}.part" && mv "{env_file}.part" "{env_file}"\n'
                "exec sleep 100000\n")
    os.chmod(client, 0o700)
    s.start("kwin", [kwin, "--virtual", "--width", str(SCREEN_W), "--height", str(SCREEN_H),
                     "--xwayland", "--no-lockscreen", "--socket", "wayland-0", client])
    try:
        wait_for("KWin's first client", lambda: os.path.exists(env_file), 60, 0.5)
    except Timeout as e:
        results.add(DESKTOP, "session", False, f"{e}; kwin says: {s.log_text('kwin')[-400:].strip()}")
        return False
    with open(env_file) as f:
        client_env = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    for key in ("DISPLAY", "XAUTHORITY"):
        if key not in client_env:
            results.add(DESKTOP, "session", False, f"KWin gave its clients no {key}")
            return False
        s.env[key] = client_env[key]
    s.update_activation_env({"DISPLAY": s.env["DISPLAY"], "XAUTHORITY": s.env["XAUTHORITY"]})
    results.add(DESKTOP, "session", True,
                f"kwin_wayland --virtual {SCREEN_W}x{SCREEN_H}, XWayland {s.env['DISPLAY']}")
    return True


def kwin(results, root, bin_dir):
    s = Session("kwin", root)
    try:
        s.env.update(XDG_CURRENT_DESKTOP="KDE", KDE_FULL_SESSION="true", KDE_SESSION_VERSION="5",
                     WAYLAND_DISPLAY="wayland-0", QT_QPA_PLATFORM="wayland",
                     KWIN_WAYLAND_NO_PERMISSION_CHECKS="1")
        s.start_buses()
        s.start("pipewire", ["pipewire"])
        s.start("wireplumber", ["wireplumber"])
        if not start_kwin(s, results):
            return
        frame_checks(s, results, DESKTOP, bin_dir)
        portal_start(s, results, bin_dir)
    finally:
        s.stop_all()


def portal_start(s, results, bin_dir):
    """vimora-gif through KDE's portal: the chooser is answered with fake input, the
    portal's answer to Start is read off the bus, and vimora-gif, which then waits for a
    frame that never comes here, is stopped with Ctrl-C."""
    monitor = s.start("dbus-monitor", ["dbus-monitor", "--session",
                                       "type='signal',interface='org.freedesktop.portal.Request',"
                                       "member='Response'"])
    time.sleep(0.5)
    appdata = os.path.join(s.root, "appdata-record")
    os.makedirs(appdata, mode=0o700, exist_ok=True)
    gif = s.start("vimora-gif", [os.path.join(bin_dir, "src/cli/vimora-gif"), "--record",
                                 ",".join(str(v) for v in RECORD), "--seconds", "2",
                                 "--scale", "100", "--dialog-seconds", "60",
                                 "-o", os.path.join(s.root, "kwin.gif")],
                  env=dict(s.env, APPDATA=appdata))
    shots = os.path.join(s.root, "shots")
    os.makedirs(shots, exist_ok=True)
    detail = []
    try:
        pointer = FakeInput(os.path.join(s.run_dir, "wayland-0"))
        try:
            answer_chooser(s, pointer, shots, gif)
        finally:
            pointer.close()
        streams = wait_for("the portal's answer to Start",
                           lambda: start_response(s.log_text("dbus-monitor")), 20, 0.5)
        has_size = "size" in streams
        has_position = "position" in streams
        results.add(DESKTOP, "portal answers Start", has_size and not has_position,
                    f"stream {'with' if has_size else 'without'} size, "
                    f"{'with' if has_position else 'without'} position: {streams.strip()[:160]}")
    except (Timeout, RuntimeError, OSError, GLib.Error) as e:
        results.add(DESKTOP, "portal answers Start", False,
                    f"{e}; vimora-gif says: {last_line(s, 'vimora-gif')}")
    # No frame arrives from KWin's virtual backend: give it a while, then end it as a
    # person would, and see what it says.
    time.sleep(5)
    waited = last_line(s, "vimora-gif")
    if gif.poll() is None:
        os.killpg(gif.pid, signal.SIGINT)
    try:
        code = gif.wait(20)
    except subprocess.TimeoutExpired:
        code = None
        s.stop(gif)
    said = last_line(s, "vimora-gif")
    detail.append(f"while waiting: {waited!r}; after Ctrl-C: exit {code}, {said!r}")
    results.add(DESKTOP, "vimora-gif ended by Ctrl-C says why", code == 1 and "nothing" in said,
                "; ".join(detail))
    s.stop(monitor)


def start_response(log):
    """The streams of the last portal Response that carries streams, as dbus-monitor
    printed them, or None."""
    signals = log.split("signal ")
    for text in reversed(signals):
        if "streams" in text:
            return text[text.index("streams"):]
    return None


def answer_chooser(s, pointer, shots, gif):
    """Clicks the chooser's screen and its Share button once they can be seen."""
    time.sleep(3)
    image = kwin_screenshot(s, os.path.join(shots, "chooser.png"))
    if image is None:
        raise RuntimeError("the screen chooser cannot be seen to be answered: KWin's "
                           "screenshot interface gives no image here")
    raise RuntimeError("the screen chooser showed, but where its screen and Share button "
                       "lie is not known to this check; see " + os.path.join(shots, "chooser.png"))
