"""Headless desktop sessions for the by-hand desktop checks: the processes of one session,
its private buses and folders, bounded waits, and the clients that act in it from outside
as a person or a script would (X11 tools, D-Bus, Wayland fake input).

Everything here runs as the session's own unprivileged uid: a session's XWayland display
takes clients of that uid only.
"""

import glob
import os
import re
import signal
import socket
import struct
import subprocess
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


class Timeout(Exception):
    pass


def wait_for(what, predicate, timeout, interval=0.2):
    """The first true value of predicate() within timeout seconds, else Timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Timeout(f"{what}: nothing after {timeout:g} s")
        time.sleep(interval)


class Session:
    """The processes of one desktop session, each in a process group of its own so that
    it and whatever it forks can be ended together."""

    def __init__(self, name, root):
        self.name = name
        self.root = root
        self.run_dir = os.path.join(root, "run")
        self.home = os.path.join(root, "home")
        self.logs = os.path.join(root, "logs")
        for d in (self.run_dir, self.home, self.logs):
            os.makedirs(d, mode=0o700, exist_ok=True)
        os.chmod(self.run_dir, 0o700)
        self.procs = []
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "USER": "nobody",
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": self.run_dir,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local/state"),
            "XDG_SESSION_TYPE": "wayland",
            "NO_AT_BRIDGE": "1",
            "TMPDIR": os.path.join(root, "tmp"),
        }
        os.makedirs(self.env["TMPDIR"], mode=0o700, exist_ok=True)
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            os.makedirs(self.env[key], mode=0o700, exist_ok=True)

    def log_path(self, name):
        return os.path.join(self.logs, name + ".log")

    def start(self, name, argv, env=None, stdin=subprocess.DEVNULL):
        log = open(self.log_path(name), "ab")
        proc = subprocess.Popen(argv, env=env or self.env, stdin=stdin, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        proc.vimora_name = name
        self.procs.append(proc)
        return proc

    def run(self, argv, timeout, env=None, check=False, input_text=None):
        """A short client command; its output as text."""
        result = subprocess.run(argv, env=env or self.env, input=input_text,
                                capture_output=True, text=True, timeout=timeout,
                                start_new_session=True)
        if check and result.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed ({result.returncode}): "
                               f"{result.stderr.strip()}")
        return result

    def stop(self, proc, grace=5.0):
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                proc.wait(grace)
            except subprocess.TimeoutExpired:
                pass
        try:
            # Whatever the group forked goes too, even when its leader has ended.
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            proc.wait(2)
        except subprocess.TimeoutExpired:
            pass

    def stop_all(self):
        for proc in reversed(self.procs):
            self.stop(proc, grace=3.0)
        self.procs.clear()
        # Helpers the desktop started in sessions of their own (ibus, portals) carry this
        # session's private runtime folder in their environment, and nothing else does.
        for pid in self.strays():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def strays(self):
        marker = ("XDG_RUNTIME_DIR=" + self.run_dir).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if marker in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                continue
        return found

    def log_text(self, name):
        try:
            with open(self.log_path(name), "r", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # ---- D-Bus ----

    def start_buses(self, system_bus=False):
        """A private session bus (and, for gnome-shell, a stand-in system bus). Services it
        activates get the session's environment as it is at this point."""
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.run_dir, "bus")
        if system_bus:
            self.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(
                self.run_dir, "system_bus")
            self.start("system-bus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                      "--address=" + self.env["DBUS_SYSTEM_BUS_ADDRESS"]])
        self.start("session-bus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                   "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"]])
        wait_for("the session bus", lambda: os.path.exists(os.path.join(self.run_dir, "bus")),
                 10)
        if system_bus:
            wait_for("the system bus",
                     lambda: os.path.exists(os.path.join(self.run_dir, "system_bus")), 10)
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def call(self, dest, path, iface, method, args=None, reply="()", timeout=10.0):
        result = self.bus.call_sync(dest, path, iface, method, args,
                                    GLib.VariantType.new(reply), Gio.DBusCallFlags.NONE,
                                    int(timeout * 1000), None)
        return result.unpack()

    def has_name(self, name):
        try:
            return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner",
                             GLib.Variant("(s)", (name,)), "(b)")[0]
        except GLib.Error:
            return False

    def update_activation_env(self, values):
        self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "UpdateActivationEnvironment", GLib.Variant("(a{ss})", (values,)))

    # ---- X11 through XWayland ----

    def x_env(self):
        env = dict(self.env)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def x_windows_of(self, pid):
        r = self.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], 10,
                     env=self.x_env())
        return [int(w) for w in r.stdout.split()]

    def x_geometry(self, window):
        """(x, y, width, height) of a window as the X server has it, or None when gone."""
        r = self.run(["xwininfo", "-id", str(window)], 10, env=self.x_env())
        if r.returncode != 0:
            return None
        values = {}
        for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("w", "Width"), ("h", "Height")):
            m = re.search(r"^\s*" + label + r":\s*(-?\d+)", r.stdout, re.M)
            if not m:
                return None
            values[key] = int(m.group(1))
        name = re.search(r'xwininfo: Window id: \S+ (.*)$', r.stdout, re.M)
        return (values["x"], values["y"], values["w"], values["h"],
                name.group(1).strip() if name else "")

    def x_move(self, window, x, y):
        self.run(["xdotool", "windowmove", str(window), str(x), str(y)], 10, env=self.x_env(),
                 check=True)


def xwayland_auth(run_dir, pattern):
    found = glob.glob(os.path.join(run_dir, pattern))
    return found[0] if found else None


class FakeInput:
    """KWin's org_kde_kwin_fake_input spoken on the Wayland wire directly: a pointer that
    can be put anywhere on the screen and clicked."""

    _BUTTON = 0x110

    def __init__(self, socket_path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(10)
        self.sock.connect(socket_path)
        self.next_id = 2
        self.buffer = b""
        registry = self._new_id()
        self._send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
        globals_ = {}
        done = self._new_id()
        self._send(1, 0, struct.pack("<I", done))  # wl_display.sync
        while True:
            obj, opcode, body = self._read()
            if obj == registry and opcode == 0:
                name, = struct.unpack_from("<I", body, 0)
                iface, offset = self._string(body, 4)
                version, = struct.unpack_from("<I", body, offset)
                globals_[iface] = (name, version)
            elif obj == done:
                break
            elif obj == 1 and opcode == 0:
                raise RuntimeError("the compositor reported a protocol error")
        if "org_kde_kwin_fake_input" not in globals_:
            raise RuntimeError("the compositor offers no org_kde_kwin_fake_input")
        name, version = globals_["org_kde_kwin_fake_input"]
        version = min(version, 4)
        if version < 3:
            raise RuntimeError("org_kde_kwin_fake_input is older than version 3")
        self.fake = self._new_id()
        iface = self._pack_string("org_kde_kwin_fake_input")
        self._send(registry, 0, struct.pack("<I", name) + iface
                   + struct.pack("<II", version, self.fake))
        self._send(self.fake, 0, self._pack_string("vimora desktop check")
                   + self._pack_string("answers the screen-sharing dialog"))
        self.sync()

    def _new_id(self):
        self.next_id += 1
        return self.next_id - 1

    @staticmethod
    def _pack_string(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    @staticmethod
    def _string(body, offset):
        length, = struct.unpack_from("<I", body, offset)
        text = body[offset + 4:offset + 4 + length - 1].decode()
        return text, offset + 4 + length + (-length % 4)

    def _send(self, obj, opcode, body):
        self.sock.sendall(struct.pack("<II", obj, ((8 + len(body)) << 16) | opcode) + body)

    def _read(self):
        while len(self.buffer) < 8 or len(self.buffer) < (struct.unpack_from(
                "<I", self.buffer, 4)[0] >> 16):
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("the compositor closed the connection")
            self.buffer += chunk
        obj, word = struct.unpack_from("<II", self.buffer, 0)
        size = word >> 16
        body = self.buffer[8:size]
        self.buffer = self.buffer[size:]
        return obj, word & 0xFFFF, body

    def sync(self):
        done = self._new_id()
        self._send(1, 0, struct.pack("<I", done))
        while True:
            obj, opcode, _ = self._read()
            if obj == done:
                return
            if obj == 1 and opcode == 0:
                raise RuntimeError("the compositor reported a protocol error")

    def move_to(self, x, y):
        self._send(self.fake, 9, struct.pack("<ii", int(x * 256), int(y * 256)))
        self.sync()

    def click(self):
        for state in (1, 0):
            self._send(self.fake, 2, struct.pack("<II", self._BUTTON, state))
            self.sync()
            time.sleep(0.1)

    def close(self):
        self.sock.close()


class RemotePointer:
    """A pointer on gnome-shell through org.gnome.Mutter.RemoteDesktop. Its motion is
    relative only, so each move starts from the bottom-right corner, where the pointer is
    known to be after a large push (the top-left corner would open the overview)."""

    _BUTTON = 0x110

    def __init__(self, session, width, height):
        self.s = session
        self.width = width
        self.height = height
        self.path = session.call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                 "org.gnome.Mutter.RemoteDesktop", "CreateSession", None, "(o)")[0]
        self._session("Start")

    def _session(self, method, args=None):
        self.s.call("org.gnome.Mutter.RemoteDesktop", self.path,
                    "org.gnome.Mutter.RemoteDesktop.Session", method, args)

    def move_to(self, x, y):
        self._session("NotifyPointerMotionRelative",
                      GLib.Variant("(dd)", (4.0 * self.width, 4.0 * self.height)))
        time.sleep(0.1)
        self._session("NotifyPointerMotionRelative",
                      GLib.Variant("(dd)", (float(x - (self.width - 1)),
                                            float(y - (self.height - 1)))))
        time.sleep(0.1)

    def click(self):
        for pressed in (True, False):
            self._session("NotifyPointerButton", GLib.Variant("(ib)", (self._BUTTON, pressed)))
            time.sleep(0.1)

    def park(self):
        self._session("NotifyPointerMotionRelative",
                      GLib.Variant("(dd)", (4.0 * self.width, 4.0 * self.height)))

    def close(self):
        try:
            self._session("Stop")
        except GLib.Error:
            pass
