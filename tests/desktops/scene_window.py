"""A known scene on the screen: an override-redirect X window (the window manager leaves
it exactly where it asks) showing a pattern in which every 20-pixel cell has a colour of
its own, so that a recording shifted, scaled or cut by any amount differs from it.

Run: scene_window.py X Y W H   (stays until ended; prints "ready" once mapped)
"""

import sys

CELL = 20


def colour(x, y):
    """The pattern's colour at (x, y) of the window, as (r, g, b)."""
    cx, cy = x // CELL, y // CELL
    return (16 + cx * 11 % 224, 16 + cy * 11 % 224, 40 + (cx * 37 + cy * 59) % 200)


def main():
    from Xlib import X, display

    x, y, w, h = (int(v) for v in sys.argv[1:5])
    d = display.Display()
    screen = d.screen()
    pixmap = screen.root.create_pixmap(w, h, screen.root_depth)
    gc = pixmap.create_gc()
    for cy in range(0, h, CELL):
        for cx in range(0, w, CELL):
            r, g, b = colour(cx, cy)
            gc.change(foreground=(r << 16) | (g << 8) | b)
            pixmap.fill_rectangle(gc, cx, cy, CELL, CELL)
    # The server paints the background itself: nothing to redraw on expose.
    window = screen.root.create_window(x, y, w, h, 0, screen.root_depth,
                                       background_pixmap=pixmap, override_redirect=True)
    window.map()
    d.sync()
    print("ready", flush=True)
    while True:
        d.next_event()


if __name__ == "__main__":
    main()
