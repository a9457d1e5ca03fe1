#!/usr/bin/env python3
"""A stand-in for xdg-desktop-portal's ScreenCast interface on a private session bus.

It speaks the interface as the real portal does: every call that needs the user
answers through a Request object at the path made of the caller's unique name and
its handle_token, with a Response signal sent after the method's own reply; sessions
are objects with Close and a Closed signal; restore tokens are handed out for
persist_mode 2 and replaced each time one is used. The PipeWire nodes it offers are
made by the test and announced with SetMonitors on the org.vimora.TestPortal control
interface, which also chooses the dialog's answer and reports what was asked.

It also stands in for the GlobalShortcuts interface: sessions made by CreateSession,
BindShortcuts answered as the control interface says (the shortcuts it was given are
kept for the test to read), and Activated sent on the control's Activate.
"""

import os
import socket
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
SHORTCUTS_VERSION = 1
BIND_EMPTY_LIST = 3  # SetBindAnswer value: success, no shortcut bound (KDE Plasma 5.27)
PROPERTIES = "org.freedesktop.DBus.Properties"
CONTROL_NAME = "org.vimora.TestPortal"
CONTROL_PATH = "/org/vimora/TestPortal"

SOURCE_MONITOR = 1
NEVER_ANSWER = 99  # SetAnswer value: the dialog stays open until the caller gives up
CURSOR_MODES = 1 | 2 | 4
VERSION = 5


class InvalidArgument(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.portal.Error.InvalidArgument"


class NotAllowed(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.portal.Error.NotAllowed"


class NoInterface(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.UnknownInterface"


def sender_part(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.closed = False
        self.answered = False

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.closed = True
        self.remove_from_connection()

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass

    def answer(self, response, results):
        # Sent once the method's reply is out, as the real portal does.
        self.answered = True

        def send():
            if not self.closed:
                self.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv"))
                self.remove_from_connection()
            return False

        GLib.idle_add(send)


class Session(dbus.service.Object):
    def __init__(self, bus, path, owner):
        super().__init__(bus, path)
        self.owner = owner
        self.selected = None
        self.started = False
        self.closed = False

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.end()

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass

    def end(self):
        if not self.closed:
            self.closed = True
            self.remove_from_connection()


class GlobalShortcuts(dbus.service.Object):
    """The GlobalShortcuts half of the portal object. A class of its own: both interfaces
    have a CreateSession, and dbus-python finds a method of the called interface by walking
    the classes, one function of a name in each."""

    def _check_shortcuts(self):
        if not self.global_shortcuts:
            raise NoInterface("No such interface “%s”" % SHORTCUTS)

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self._check_shortcuts()
        self._record("Shortcuts.CreateSession", options)
        token = options.get("session_handle_token")
        if token is None:
            raise InvalidArgument("session_handle_token missing")
        request = self._request(sender, options)
        path = "%s/session/%s/%s" % (PORTAL_PATH, sender_part(sender), token)
        self.sessions[path] = Session(self.bus, path, sender)
        request.answer(0, {"session_handle": dbus.String(path)})
        return dbus.ObjectPath(request._object_path)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, handle, shortcuts, parent_window, options, sender=None):
        self._check_shortcuts()
        self._record("Shortcuts.BindShortcuts", options)
        self._session(sender, handle)
        request = self._request(sender, options)
        given = [(str(i), dict(info)) for i, info in shortcuts]
        self.bound.append((str(handle), given, str(parent_window)))
        answer = self.bind_answer
        if answer == NEVER_ANSWER:
            return dbus.ObjectPath(request._object_path)
        if answer == BIND_EMPTY_LIST:
            request.answer(0, {"shortcuts": dbus.Array([], signature="(sa{sv})")})
        elif answer != 0:
            request.answer(answer, {})
        else:
            out = dbus.Array([], signature="(sa{sv})")
            for i, info in given:
                out.append(dbus.Struct((dbus.String(i), dbus.Dictionary({
                    "description": dbus.String(info.get("description", "")),
                    "trigger_description": dbus.String(info.get("preferred_trigger", "")),
                }, signature="sv")), signature="sa{sv}"))
            request.answer(0, {"shortcuts": out})
        return dbus.ObjectPath(request._object_path)

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass


class Portal(GlobalShortcuts):
    def __init__(self, bus):
        super().__init__(bus, PORTAL_PATH)
        self.bus = bus
        self.monitors = []  # (node, x, y, width, height, report_size, report_position)
        self.answer = 0
        self.answer_delay_ms = 0
        # What each stream's source_type says: the type (1), or a backend's own reading.
        self.source_type = SOURCE_MONITOR
        self.screencast = True
        self.calls = []  # (method, options)
        self.sessions = {}
        self.tokens = set()
        self.issued = 0
        self.dialogs = 0
        self.requests = []
        self.global_shortcuts = True
        self.bind_answer = 0
        self.bound = []  # (session path, [(id, {description, preferred_trigger})])

    def _record(self, method, options):
        self.calls.append((method, dbus.Dictionary(options, signature="sv")))

    def _check(self):
        if not self.screencast:
            raise NoInterface("No such interface “%s”" % SCREENCAST)

    def _request(self, sender, options):
        token = options.get("handle_token")
        if token is None:
            self.issued += 1
            token = "t%d" % self.issued
        path = "%s/request/%s/%s" % (PORTAL_PATH, sender_part(sender), token)
        request = Request(self.bus, path)
        self.requests.append(request)
        return request

    def _session(self, sender, handle):
        session = self.sessions.get(str(handle))
        if session is None or session.closed or session.owner != sender:
            raise InvalidArgument("Invalid session")
        return session

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != SHORTCUTS:
            self._check()
        values = self.GetAll(interface)
        if name not in values:
            raise InvalidArgument("No such property")
        return values[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == SHORTCUTS and self.global_shortcuts:
            return dbus.Dictionary({"version": dbus.UInt32(SHORTCUTS_VERSION)}, signature="sv")
        self._check()
        if interface != SCREENCAST:
            raise NoInterface("No such interface")
        return dbus.Dictionary(
            {
                "version": dbus.UInt32(VERSION),
                "AvailableSourceTypes": dbus.UInt32(SOURCE_MONITOR | 2),
                "AvailableCursorModes": dbus.UInt32(CURSOR_MODES),
            },
            signature="sv",
        )

    @dbus.service.method(SCREENCAST, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self._check()
        self._record("CreateSession", options)
        token = options.get("session_handle_token")
        if token is None:
            raise InvalidArgument("session_handle_token missing")
        request = self._request(sender, options)
        path = "%s/session/%s/%s" % (PORTAL_PATH, sender_part(sender), token)
        self.sessions[path] = Session(self.bus, path, sender)
        request.answer(0, {"session_handle": dbus.String(path)})
        return dbus.ObjectPath(request._object_path)

    @dbus.service.method(SCREENCAST, in_signature="oa{sv}", out_signature="o",
                         sender_keyword="sender")
    def SelectSources(self, handle, options, sender=None):
        self._check()
        self._record("SelectSources", options)
        session = self._session(sender, handle)
        expected = {"types": dbus.UInt32, "multiple": dbus.Boolean, "cursor_mode": dbus.UInt32,
                    "persist_mode": dbus.UInt32, "restore_token": dbus.String,
                    "handle_token": dbus.String}
        for key, value in options.items():
            if key in expected and not isinstance(value, expected[key]):
                raise InvalidArgument("%s has the wrong type" % key)
        if int(options.get("types", SOURCE_MONITOR)) & ~(SOURCE_MONITOR | 2):
            raise InvalidArgument("Unsupported source type")
        cursor = int(options.get("cursor_mode", 1))
        if cursor not in (1, 2, 4) or not cursor & CURSOR_MODES:
            raise InvalidArgument("Unsupported cursor mode")
        if int(options.get("persist_mode", 0)) > 2:
            raise InvalidArgument("Invalid persist mode")
        if session.started:
            raise NotAllowed("Sources already selected")
        request = self._request(sender, options)
        session.selected = dict(options)
        request.answer(0, {})
        return dbus.ObjectPath(request._object_path)

    @dbus.service.method(SCREENCAST, in_signature="osa{sv}", out_signature="o",
                         sender_keyword="sender")
    def Start(self, handle, parent_window, options, sender=None):
        self._check()
        self._record("Start", options)
        session = self._session(sender, handle)
        if session.selected is None or session.started:
            raise NotAllowed("Sources not selected, or already started")
        request = self._request(sender, options)
        token = str(session.selected.get("restore_token", ""))
        dialog = not (token and token in self.tokens)
        if not dialog:
            # A token stands for the user's earlier answer and is used up by it.
            self.tokens.discard(token)
            response = 0
        else:
            self.dialogs += 1
            response = self.answer
        if response == NEVER_ANSWER:
            return dbus.ObjectPath(request._object_path)
        if response != 0:
            request.answer(response, {})
            return dbus.ObjectPath(request._object_path)
        session.started = True
        streams = dbus.Array([], signature="(ua{sv})")
        for node, x, y, width, height, report_size, report_position in self.monitors:
            props = {"source_type": dbus.UInt32(self.source_type),
                     "id": dbus.String("monitor-%d" % node)}
            if report_position:
                props["position"] = dbus.Struct((dbus.Int32(x), dbus.Int32(y)), signature="ii")
            if report_size:
                props["size"] = dbus.Struct((dbus.Int32(width), dbus.Int32(height)),
                                            signature="ii")
            streams.append(dbus.Struct((dbus.UInt32(node), dbus.Dictionary(props, signature="sv")),
                                       signature="ua{sv}"))
        results = {"streams": streams}
        if int(session.selected.get("persist_mode", 0)) == 2:
            self.issued += 1
            new_token = "restore-%d" % self.issued
            self.tokens.add(new_token)
            results["restore_token"] = dbus.String(new_token)
        if self.answer_delay_ms > 0 and dialog:
            # The user takes a while to answer the dialog.
            GLib.timeout_add(self.answer_delay_ms, lambda: request.answer(0, results) and False)
        else:
            request.answer(0, results)
        return dbus.ObjectPath(request._object_path)

    @dbus.service.method(SCREENCAST, in_signature="oa{sv}", out_signature="h",
                         sender_keyword="sender")
    def OpenPipeWireRemote(self, handle, options, sender=None):
        self._check()
        self._record("OpenPipeWireRemote", options)
        session = self._session(sender, handle)
        if not session.started:
            raise NotAllowed("Session not started")
        runtime = os.environ.get("PIPEWIRE_RUNTIME_DIR") or os.environ["XDG_RUNTIME_DIR"]
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(os.path.join(runtime, "pipewire-0"))
        fd = dbus.types.UnixFd(sock)  # keeps a duplicate
        sock.close()
        return fd


class Control(dbus.service.Object):
    def __init__(self, bus, portal):
        super().__init__(bus, CONTROL_PATH)
        self.portal = portal
        self.bus = bus
        self.name = dbus.service.BusName(PORTAL_NAME, bus)

    # One line a monitor: node x y width height report_size report_position (0 or 1).
    @dbus.service.method(CONTROL_NAME, in_signature="s", out_signature="")
    def SetMonitors(self, text):
        monitors = []
        for line in str(text).splitlines():
            node, x, y, width, height, size, position = (int(v) for v in line.split())
            monitors.append((node, x, y, width, height, size != 0, position != 0))
        self.portal.monitors = monitors

    @dbus.service.method(CONTROL_NAME, in_signature="u", out_signature="")
    def SetAnswer(self, answer):
        self.portal.answer = int(answer)

    # How long the dialog takes to grant a Start that no restore token stands for.
    @dbus.service.method(CONTROL_NAME, in_signature="u", out_signature="")
    def SetAnswerDelay(self, milliseconds):
        self.portal.answer_delay_ms = int(milliseconds)

    @dbus.service.method(CONTROL_NAME, in_signature="u", out_signature="")
    def SetSourceType(self, source_type):
        self.portal.source_type = int(source_type)

    # 0: the portal's name is not on the bus; 1: the portal runs without ScreenCast;
    # 2: the whole portal.
    @dbus.service.method(CONTROL_NAME, in_signature="u", out_signature="")
    def SetPresence(self, presence):
        if presence == 0 and self.name is not None:
            self.bus.release_name(PORTAL_NAME)
            self.name = None
        elif presence != 0 and self.name is None:
            self.name = dbus.service.BusName(PORTAL_NAME, self.bus)
        self.portal.screencast = presence == 2

    @dbus.service.method(CONTROL_NAME, in_signature="s", out_signature="aa{sv}")
    def Calls(self, method):
        return dbus.Array([o for m, o in self.portal.calls if m == method], signature="a{sv}")

    # Whether the portal has the GlobalShortcuts interface (GNOME 43 and wlroots have not).
    @dbus.service.method(CONTROL_NAME, in_signature="b", out_signature="")
    def SetGlobalShortcuts(self, present):
        self.portal.global_shortcuts = bool(present)

    # The answer to the next BindShortcuts: 0 granted, 1 refused by the user, 2 failed,
    # 3 success with an empty list of shortcuts: nothing bound (KDE Plasma 5.27's answer),
    # 99 the dialog stays open.
    @dbus.service.method(CONTROL_NAME, in_signature="u", out_signature="")
    def SetBindAnswer(self, answer):
        self.portal.bind_answer = int(answer)

    # Each BindShortcuts so far: its session, parent window and shortcuts.
    @dbus.service.method(CONTROL_NAME, in_signature="", out_signature="a(ssa(sa{sv}))")
    def Bound(self):
        out = dbus.Array([], signature="(ssa(sa{sv}))")
        for session, given, parent in self.portal.bound:
            shortcuts = dbus.Array([dbus.Struct((i, dbus.Dictionary(info, signature="sv")),
                                                signature="sa{sv}") for i, info in given],
                                   signature="(sa{sv})")
            out.append(dbus.Struct((session, parent, shortcuts), signature="ssa(sa{sv})"))
        return out

    # The desktop saw a shortcut pressed: Activated then Deactivated, as on a key's press
    # and release.
    @dbus.service.method(CONTROL_NAME, in_signature="os", out_signature="")
    def Activate(self, session, shortcut_id):
        self.portal.Activated(session, shortcut_id, dbus.UInt64(1), dbus.Dictionary({}, signature="sv"))
        self.portal.Deactivated(session, shortcut_id, dbus.UInt64(2), dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(CONTROL_NAME, in_signature="", out_signature="u")
    def DialogsShown(self):
        return dbus.UInt32(self.portal.dialogs)

    # Requests neither answered nor closed by their caller.
    @dbus.service.method(CONTROL_NAME, in_signature="", out_signature="u")
    def PendingRequests(self):
        return dbus.UInt32(sum(1 for r in self.portal.requests if not r.answered and not r.closed))

    @dbus.service.method(CONTROL_NAME, in_signature="", out_signature="u")
    def OpenSessions(self):
        return dbus.UInt32(sum(1 for s in self.portal.sessions.values() if not s.closed))

    # The desktop ends every session, as when the user revokes the permission.
    @dbus.service.method(CONTROL_NAME, in_signature="", out_signature="")
    def CloseSessions(self):
        for session in self.portal.sessions.values():
            if not session.closed:
                session.Closed(dbus.Dictionary({}, signature="sv"))
                session.end()


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus)
    control = Control(bus, portal)
    # Taken last: a test that sees this name knows the portal is ready.
    control_name = dbus.service.BusName(CONTROL_NAME, bus)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del control_name, control


if __name__ == "__main__":
    sys.exit(main())
