"""Another program's window over Vimora's frame, activated through the window manager, and
the X server's stacking order after it: run as an X client of the desktop under test.

  stacking_probe.py TOOLBAR LEFT RIGHT BOTTOM X Y W H

Prints one line of JSON: the stacking index (0 at the bottom) of each frame window's
top-level window and of the other window, once the other window is active, or "error".
"""

import json
import sys
import time

from Xlib import X, Xatom, display, protocol


def top_level(d, root, window):
    w = d.create_resource_object("window", window)
    for _ in range(16):
        tree = w.query_tree()
        if tree.parent == root or tree.parent.id == root.id:
            return w.id
        w = tree.parent
    return None


def main():
    ids = [int(v, 0) for v in sys.argv[1:5]]
    x, y, w, h = (int(v) for v in sys.argv[5:9])
    d = display.Display()
    root = d.screen().root
    other = root.create_window(x, y, w, h, 0, d.screen().root_depth, X.InputOutput,
                               X.CopyFromParent, background_pixel=0x808080)
    other.set_wm_name("another program")
    other.map()
    d.sync()
    active = d.intern_atom("_NET_ACTIVE_WINDOW")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        event = protocol.event.ClientMessage(window=other, client_type=active,
                                             data=(32, [2, X.CurrentTime, 0, 0, 0]))
        root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        d.sync()
        time.sleep(0.3)
        prop = root.get_full_property(active, Xatom.WINDOW)
        if prop and prop.value and prop.value[0] == other.id:
            break
    else:
        print(json.dumps({"error": "the window manager never made the other window active"}))
        return 1
    # Time for the frame to answer the restacking.
    time.sleep(1.0)
    order = [c.id for c in root.query_tree().children]

    def index(window):
        top = top_level(d, root, window)
        return order.index(top) if top in order else -1

    names = ["toolbar", "left strip", "right strip", "status bar"]
    result = {name: index(i) for name, i in zip(names, ids)}
    result["other"] = index(other.id)
    print(json.dumps(result))
    other.destroy()
    d.sync()
    return 0


if __name__ == "__main__":
    sys.exit(main())
