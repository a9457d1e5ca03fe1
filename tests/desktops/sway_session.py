"""A real headless sway desktop for tests, optionally with the real screen-cast portal.

    from sway_session import SwaySession

    with SwaySession(portal_backend="/path/to/xdg-desktop-portal-wlr") as s:
        s.run(["xdotool", "search", "--name", "Vimora"])   # a client of the session
        p = s.spawn(["vimora"])                            # stopped at the end
        s.swaymsg("-t", "get_tree")

    with SwaySession() as s:    # sway and XWayland only, for window placement
        ...

Everything runs as an unprivileged uid (sway refuses root, and root cannot open the
session's XWayland display): a private XDG_RUNTIME_DIR and home, a private session bus
whose configuration names only a service folder of this session, sway with the headless
backend and the pixman renderer, XWayland, and with a portal: PipeWire, wireplumber, the
given xdg-desktop-portal-wlr (started first, with chooser_type=none so that no dialog asks
which screen) and the real xdg-desktop-portal. Every wait has a bound. Leaving the `with`
block, whatever happened in it, ends every process of the session and removes its folder.

s.env is the environment of the session's clients (DISPLAY, WAYLAND_DISPLAY, the bus,
XDG_RUNTIME_DIR, HOME); s.dir a folder of the session's uid for the test's own files;
s.logs the folder of the session's logs, which s.dump_logs() prints.
"""
import glob
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

NOBODY = 65534
OUTPUT = "HEADLESS-1"
BACKGROUND = (0x33, 0x66, 0xCC)
PORTAL_FRONTEND = "/usr/libexec/xdg-desktop-portal"
PERMISSION_STORE = "/usr/libexec/xdg-permission-store"
BACKEND_NAME = "org.freedesktop.impl.portal.desktop.wlr"
PORTAL_NAME = "org.freedesktop.portal.Desktop"


FOLDER_PREFIX = "vimora-sway-"


class SessionError(Exception):
    pass


def _process_identity(pid):
    """pid and its start time: a pid that was reused later does not match."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return "%d %s" % (pid, f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, IndexError):
        return ""


def _sweep_stale_folders():
    # A session whose test was killed outright (its processes end with it, by their
    # parent-death signal) leaves its folder; the process that made it is gone.
    for path in glob.glob(os.path.join(tempfile.gettempdir(), FOLDER_PREFIX + "*")):
        try:
            with open(os.path.join(path, "owner")) as f:
                owner = f.read().strip()
        except OSError:
            continue
        pid = owner.split(" ", 1)[0]
        if pid.isdigit() and _process_identity(int(pid)) != owner:
            shutil.rmtree(path, ignore_errors=True)


def _wait_for(what, predicate, timeout, poll=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise SessionError("timed out after %g s waiting for %s" % (timeout, what))
        time.sleep(poll)


class SwaySession:
    def __init__(self, portal_backend=None, width=1280, height=800, uid=NOBODY,
                 start_timeout=60):
        """portal_backend: path of an xdg-desktop-portal-wlr that casts here; None for
        sway and XWayland alone."""
        self.portal_backend = portal_backend
        self.width, self.height = width, height
        self.uid = uid
        self.gid = pwd.getpwuid(uid).pw_gid
        self.start_timeout = start_timeout
        self.root = None
        self.env = {}
        self._procs = []
        self._parts = []
        self._pgid = None

    # --- the public API ---------------------------------------------------------------
    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.dump_logs()
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def command(self, argv):
        """argv as the session's uid. It is sent SIGTERM should this process die without
        cleaning up (a test killed at its timeout)."""
        return ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.gid,
                "--clear-groups", "--pdeathsig", "TERM", "--"] + list(argv)

    def run(self, argv, env=None, timeout=60, check=True, **kw):
        """Runs a client of the session to its end; its output is captured as text."""
        kw.setdefault("capture_output", True)
        kw.setdefault("text", True)
        return subprocess.run(self.command(argv), env=dict(self.env, **(env or {})),
                              timeout=timeout, check=check, **kw)

    def spawn(self, argv, env=None, log=None, **kw):
        """Starts a client of the session, ended with the session at the latest. log names
        a file in s.logs for its stdout and stderr, where they are not given."""
        out = open(os.path.join(self.logs, log), "ab") if log else None
        if out:
            kw.setdefault("stdout", out)
            kw.setdefault("stderr", out)
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        kw.setdefault("stdin", subprocess.DEVNULL)
        try:
            # One process group for the whole session, so that one signal reaches all of it.
            p = subprocess.Popen(self.command(argv), env=dict(self.env, **(env or {})),
                                 process_group=self._pgid or 0, **kw)
        finally:
            if out:
                out.close()
        if self._pgid is None:
            self._pgid = p.pid
        self._procs.append(p)
        return p

    def swaymsg(self, *args, timeout=20):
        return self.run(["swaymsg"] + list(args), timeout=timeout).stdout

    def has_bus_name(self, name):
        r = self.run(["dbus-send", "--session", "--print-reply=literal",
                      "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                     check=False, timeout=10)
        return r.returncode == 0 and "true" in r.stdout

    def dump_logs(self, out=sys.stdout):
        if not self.root or not os.path.isdir(self.logs):
            return
        for path in sorted(glob.glob(os.path.join(self.logs, "*"))):
            with open(path, errors="replace") as f:
                text = f.read()
            out.write("---- %s (last 4000 characters) ----\n%s\n" % (
                os.path.basename(path), text[-4000:]))
        out.flush()

    # --- start and stop ---------------------------------------------------------------
    def _mkdir(self, *parts, mode=0o700):
        path = os.path.join(self.root, *parts)
        os.makedirs(path, mode=mode, exist_ok=True)
        os.chmod(path, mode)
        os.chown(path, self.uid, self.gid)
        return path

    def _write(self, path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chown(path, self.uid, self.gid)

    def start(self):
        _sweep_stale_folders()
        self.root = tempfile.mkdtemp(prefix=FOLDER_PREFIX)
        with open(os.path.join(self.root, "owner"), "w") as f:
            f.write(_process_identity(os.getpid()))
        os.chown(self.root, self.uid, self.gid)
        runtime = self._mkdir("runtime")
        home = self._mkdir("home")
        config = self._mkdir("home", ".config")
        services = self._mkdir("bus-services")
        self.logs = self._mkdir("logs")
        self.dir = self._mkdir("files")
        # Xwayland puts its socket here; the folder is the machine's, shared by all users.
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        os.chmod("/tmp/.X11-unix", 0o1777)

        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": home,
            "USER": pwd.getpwuid(self.uid).pw_name,
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": config,
            "XDG_CURRENT_DESKTOP": "sway",
            "XDG_SESSION_TYPE": "wayland",
            # No process of the session reaches the machine's system bus.
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(runtime, "no-system-bus"),
        }
        self._start_bus(services)
        self._start_sway(config)
        if self.portal_backend:
            self._start_portal(config)

    def _start_bus(self, services):
        # The session's own bus configuration: only this session's service folder, never
        # the machine's, so nothing but what the tests name is ever activated.
        self._write(os.path.join(services, "org.freedesktop.impl.portal.PermissionStore.service"),
                    "[D-BUS Service]\nName=org.freedesktop.impl.portal.PermissionStore\n"
                    "Exec=%s\n" % PERMISSION_STORE)
        conf = os.path.join(self.root, "bus.conf")
        self._write(conf, """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <servicedir>%s</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""" % (os.path.join(self.env["XDG_RUNTIME_DIR"], "bus"), services))
        r, w = os.pipe()
        self._start_part("dbus-daemon", ["dbus-daemon", "--config-file=" + conf, "--nofork",
                                        "--print-address=%d" % w], pass_fds=(w,))
        os.close(w)
        address = b""
        deadline = time.monotonic() + 20
        os.set_blocking(r, False)
        while not address.endswith(b"\n"):
            if time.monotonic() > deadline:
                os.close(r)
                raise SessionError("the session bus did not start")
            try:
                chunk = os.read(r, 256)
            except BlockingIOError:
                time.sleep(0.05)
                continue
            if not chunk:
                os.close(r)
                raise SessionError("the session bus exited")
            address += chunk
        os.close(r)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address.decode().strip()

    def _start_sway(self, config):
        runtime = self.env["XDG_RUNTIME_DIR"]
        ready = os.path.join(runtime, "sway-ready")
        sway_config = os.path.join(self.root, "sway.conf")
        self._write(sway_config, """output %s {
  mode %dx%d@60Hz
  position 0 0
  bg #%02x%02x%02x solid_color
}
xwayland force
default_border none
default_floating_border none
# sway has set WAYLAND_DISPLAY and DISPLAY for what it starts: that tells the tests.
exec printf '%%s\\n%%s\\n' "$WAYLAND_DISPLAY" "$DISPLAY" > %s.part && mv %s.part %s
""" % ((OUTPUT, self.width, self.height) + BACKGROUND + (ready, ready, ready)))
        self._start_part("sway", ["sway", "--config", sway_config], env={
            "WLR_BACKENDS": "headless",
            "WLR_HEADLESS_OUTPUTS": "1",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "WLR_RENDERER": "pixman",
        })

        def read_ready():
            self._check_alive()
            try:
                with open(ready) as f:
                    lines = f.read().split("\n")
            except FileNotFoundError:
                return None
            return lines[:2] if len(lines) >= 2 and lines[0] and lines[1] else None

        wayland, display = _wait_for("sway", read_ready, self.start_timeout)
        self.env["WAYLAND_DISPLAY"] = wayland
        self.env["DISPLAY"] = display
        self.env["SWAYSOCK"] = _wait_for(
            "sway's IPC socket", lambda: glob.glob(os.path.join(runtime, "sway-ipc.*.sock")),
            self.start_timeout)[0]
        _wait_for("XWayland", lambda: self._check_alive() or self.run(
            ["xwininfo", "-root"], check=False, timeout=10).returncode == 0,
            self.start_timeout, poll=0.2)
        # What the bus starts later (the permission store) sees the desktop too.
        self.run(["dbus-update-activation-environment", "WAYLAND_DISPLAY", "DISPLAY",
                  "XDG_CURRENT_DESKTOP", "SWAYSOCK"])

    def _start_portal(self, config):
        folder = os.path.join(config, "xdg-desktop-portal-wlr")
        os.makedirs(folder, exist_ok=True)
        os.chown(folder, self.uid, self.gid)
        self._write(os.path.join(folder, "config"),
                    "[screencast]\noutput_name=%s\nchooser_type=none\nmax_fps=30\n" % OUTPUT)
        self._start_part("pipewire", ["pipewire"])
        _wait_for("PipeWire", lambda: self._check_alive() or os.path.exists(
            os.path.join(self.env["XDG_RUNTIME_DIR"], "pipewire-0")), self.start_timeout)
        self._start_part("wireplumber", ["wireplumber"])
        # The backend first, so that it owns its name when the front end looks for it.
        self._start_part("xdg-desktop-portal-wlr", [self.portal_backend, "--loglevel=DEBUG"])
        _wait_for("xdg-desktop-portal-wlr on the bus",
                  lambda: self._check_alive() or self.has_bus_name(BACKEND_NAME),
                  self.start_timeout, poll=0.2)
        self._start_part("xdg-desktop-portal", [PORTAL_FRONTEND, "--verbose"])
        _wait_for("xdg-desktop-portal on the bus",
                  lambda: self._check_alive() or self.has_bus_name(PORTAL_NAME),
                  self.start_timeout, poll=0.2)

    def _check_alive(self):
        for name, p in self._parts:
            if p.poll() is not None:
                raise SessionError("%s ended (status %s)" % (name, p.returncode))
        return False

    def _start_part(self, name, argv, **kw):
        p = self.spawn(argv, log=name + ".log", **kw)
        self._parts.append((name, p))
        return p

    def _session_pids(self):
        """Every process of this session: its process group, and what the bus or sway
        started elsewhere, known by the session's private runtime folder."""
        marker = ("XDG_RUNTIME_DIR=" + self.env.get("XDG_RUNTIME_DIR", "\0")).encode()
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            pid = int(entry)
            try:
                if self._pgid is not None and os.getpgid(pid) == self._pgid:
                    pids.append(pid)
                    continue
                with open("/proc/%d/environ" % pid, "rb") as f:
                    if marker in f.read().split(b"\0"):
                        pids.append(pid)
            except (OSError, ProcessLookupError):
                pass
        return [p for p in pids if p != os.getpid()]

    def stop(self):
        if self.root is None:
            return
        for sig, grace in ((signal.SIGTERM, 5.0), (signal.SIGKILL, 5.0)):
            pids = self._session_pids()
            if not pids:
                break
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + grace
            while time.monotonic() < deadline:
                for p in self._procs:
                    p.poll()
                if not self._session_pids():
                    break
                time.sleep(0.05)
        for p in self._procs:
            try:
                p.wait(1)
            except subprocess.TimeoutExpired:
                pass
        self._procs = []
        self._parts = []
        self._pgid = None
        display = self.env.get("DISPLAY", "")
        if display.startswith(":") and display[1:].isdigit():
            # Xwayland removes these when it ends normally; a killed one leaves them.
            # Only while the lock names a process that has gone: the number may be
            # another session's by now.
            n = display[1:]
            lock = "/tmp/.X%s-lock" % n
            try:
                with open(lock) as f:
                    owner = int(f.read().strip())
                os.kill(owner, 0)
            except (FileNotFoundError, ValueError):
                owner = None
            except ProcessLookupError:
                for path in ("/tmp/.X11-unix/X" + n, lock):
                    try:
                        os.unlink(path)
                    except FileNotFoundError:
                        pass
        shutil.rmtree(self.root, ignore_errors=True)
        self.root = None
