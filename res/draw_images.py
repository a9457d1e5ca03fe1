#!/usr/bin/python3
"""Draws every image of Vimora into this folder.

Run with /usr/bin/python3 (Pillow) from anywhere:  /usr/bin/python3 res/draw_images.py
The build does not run this script; the PNGs it writes are committed beside it.

The toolbar buttons are opaque pictures that sit on the toolbar's vertical gradient,
RGB(78,161,220) at the top to RGB(65,111,181) at the bottom over 64 rows. Each button's
background is the gradient at the rows it occupies (small buttons at y 0..19, large ones at
y 32..55), so the buttons melt into the toolbar. Shapes are drawn four times larger and
reduced, which gives smooth edges; text is drawn at its final size so it stays crisp.
"""

import os

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
CJK_FONT = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"

TOOLBAR_TOP = (78, 161, 220)
TOOLBAR_BOTTOM = (65, 111, 181)
TOOLBAR_HEIGHT = 64
SMALL_Y = 0
LARGE_Y = 32

WHITE = (255, 255, 255, 255)
GOLD = (255, 215, 0, 255)
RECORD_RED = (232, 64, 52, 255)
CLOSE_RED = (224, 67, 54)

SS = 4  # supersampling factor for shapes


def lerp(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def toolbar_row(y):
    # Same interpolation as a vertical gradient fill over the 64-row toolbar.
    return lerp(TOOLBAR_TOP, TOOLBAR_BOTTOM, y / TOOLBAR_HEIGHT)


def gradient_background(w, h, top_row):
    img = Image.new("RGB", (w, h))
    px = img.load()
    for y in range(h):
        c = toolbar_row(top_row + y)
        for x in range(w):
            px[x, y] = c
    return img


def lighten(img, amount):
    """Blends an RGB image towards white by amount (0..1)."""
    white = Image.new("RGB", img.size, (255, 255, 255))
    return Image.blend(img, white, amount)


def shape_layer(w, h, draw_fn):
    """Calls draw_fn(draw, scale) on a supersampled transparent layer and reduces it."""
    big = Image.new("RGBA", (w * SS, h * SS), (0, 0, 0, 0))
    draw_fn(ImageDraw.Draw(big), SS)
    return big.resize((w, h), Image.LANCZOS)


def font(size):
    return ImageFont.truetype(CJK_FONT, size)


def save(img, name):
    path = os.path.join(HERE, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img.save(path, optimize=True)
    print(f"{name}: {img.size[0]} x {img.size[1]} {img.mode}")


# ---------------------------------------------------------------------------
# Small title-bar buttons: 24 x 20 at the top of the toolbar.

SMALL_W, SMALL_H = 24, 20


def small_button(glyph, hover_fill=None):
    bg = gradient_background(SMALL_W, SMALL_H, SMALL_Y)
    if hover_fill == "light":
        bg = lighten(bg, 0.28)
    elif hover_fill == "red":
        bg = Image.new("RGB", (SMALL_W, SMALL_H), CLOSE_RED)
    layer = shape_layer(SMALL_W, SMALL_H, glyph)
    bg = bg.convert("RGBA")
    bg.alpha_composite(layer)
    return bg.convert("RGB")


def glyph_bar(d, s):
    # minimise: a short white bar low in the middle
    d.rectangle([7 * s, 12 * s, 17 * s - 1, 14 * s - 1], fill=WHITE)


def glyph_cross(d, s):
    w = int(1.8 * s)
    d.line([7 * s, 5 * s, 17 * s, 15 * s], fill=WHITE, width=w)
    d.line([17 * s, 5 * s, 7 * s, 15 * s], fill=WHITE, width=w)


def glyph_box(d, s):
    # hollow square, 10 x 10, 1.5 px white outline
    d.rectangle([7 * s, 5 * s, 17 * s - 1, 15 * s - 1], outline=WHITE, width=int(1.5 * s))


# ---------------------------------------------------------------------------
# Large command buttons: 24 rows tall at y 32 of the toolbar; an icon and a caption.

LARGE_H = 24
ICON = 14  # icon box in pixels
GAP = 4
CAPTION_SIZE = 14  # wqy-zenhei is clean and legible at 14 px without smoothing


def icon_ring(d, s, ox, oy):
    # a white ring with a red recording dot inside
    r0 = [ox * s + s, oy * s + s, (ox + ICON - 1) * s, (oy + ICON - 1) * s]
    d.ellipse(r0, outline=WHITE, width=int(1.7 * s))
    c = (ox + ICON / 2) * s
    cy = (oy + ICON / 2) * s
    r = 3.2 * s
    d.ellipse([c - r, cy - r, c + r, cy + r], fill=RECORD_RED)


def icon_square(d, s, ox, oy):
    # a filled stop square
    m = 2.5
    d.rounded_rectangle(
        [(ox + m) * s, (oy + m) * s, (ox + ICON - m) * s, (oy + ICON - m) * s],
        radius=1.5 * s,
        fill=WHITE,
    )


def icon_disk(d, s, ox, oy):
    # a floppy disk: body, shutter and label
    x0, y0, x1, y1 = (ox + 1) * s, (oy + 1) * s, (ox + ICON - 1) * s, (oy + ICON - 1) * s
    d.polygon(
        [(x0, y0), (x1 - 3 * s, y0), (x1, y0 + 3 * s), (x1, y1), (x0, y1)], fill=WHITE
    )
    blue = (58, 120, 190, 255)
    d.rectangle([x0 + 3 * s, y0, x1 - 4 * s, y0 + 4 * s], fill=blue)
    d.rectangle([x1 - 6.2 * s, y0 + 0.8 * s, x1 - 5 * s, y0 + 3.2 * s], fill=WHITE)
    d.rectangle([x0 + 2.5 * s, y1 - 5 * s, x1 - 2.5 * s, y1 - 1.3 * s], fill=blue)


def icon_gear(d, s, ox, oy):
    import math

    cx = (ox + ICON / 2) * s
    cy = (oy + ICON / 2) * s
    outer, inner = 6.6 * s, 4.8 * s
    teeth = 8
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4)
        r = outer if (i % 4) in (1, 2) else inner
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    d.polygon(pts, fill=WHITE)
    hole = 2.2 * s
    d.ellipse([cx - hole, cy - hole, cx + hole, cy + hole], fill=(0, 0, 0, 0))


def large_button(width, icon_fn, caption, hover):
    bg = gradient_background(width, LARGE_H, LARGE_Y)
    f = font(CAPTION_SIZE)
    text_w = int(round(f.getlength(caption)))
    content = ICON + GAP + text_w
    ox = (width - content) // 2
    oy = (LARGE_H - ICON) // 2

    def draw(d, s):
        if hover:
            # A lighter rounded plate with a bright edge; the corners outside it keep the
            # toolbar's own colour.
            d.rounded_rectangle(
                [0, 0, width * s - 1, LARGE_H * s - 1],
                radius=4 * s,
                fill=(255, 255, 255, 60),
                outline=(255, 255, 255, 210),
                width=s,
            )
        icon_fn(d, s, ox, oy)

    layer = shape_layer(width, LARGE_H, draw)
    out = bg.convert("RGBA")
    out.alpha_composite(layer)
    td = ImageDraw.Draw(out)
    td.fontmode = "1"
    # Centre the caption's ink vertically, not its em box.
    l, t, r, b = td.textbbox((0, 0), caption, font=f)
    ty = (LARGE_H - (b - t)) // 2 - t
    td.text((ox + ICON + GAP, ty), caption, font=f, fill=WHITE)
    return out.convert("RGB")


# ---------------------------------------------------------------------------
# Preview button icons: 24 x 24 with alpha.


def icon_copy():
    def draw(d, s):
        back = (206, 220, 238, 255)
        front_fill = (255, 255, 255, 255)
        edge = (52, 101, 164, 255)
        d.rounded_rectangle(
            [2.5 * s, 1.5 * s, 15.5 * s, 17.5 * s], radius=1.5 * s, fill=back, outline=edge, width=int(1.5 * s)
        )
        d.rounded_rectangle(
            [8 * s, 6 * s, 21 * s, 22 * s], radius=1.5 * s, fill=front_fill, outline=edge, width=int(1.5 * s)
        )
        for i, y in enumerate((10.5, 13.5, 16.5)):
            x1 = 18 if i < 2 else 15.5
            d.line([11 * s, y * s, x1 * s, y * s], fill=edge, width=int(1.2 * s))

    return shape_layer(24, 24, draw)


def icon_save():
    def draw(d, s):
        body = (52, 101, 164, 255)
        x0, y0, x1, y1 = 2.5 * s, 2.5 * s, 21.5 * s, 21.5 * s
        d.polygon([(x0, y0), (x1 - 4 * s, y0), (x1, y0 + 4 * s), (x1, y1), (x0, y1)], fill=body)
        d.rectangle([x0 + 4 * s, y0, x1 - 6 * s, y0 + 6 * s], fill=(214, 224, 236, 255))
        d.rectangle([x1 - 9.5 * s, y0 + 1.2 * s, x1 - 7.5 * s, y0 + 4.8 * s], fill=body)
        d.rounded_rectangle([x0 + 3 * s, y1 - 8.5 * s, x1 - 3 * s, y1 - 1.5 * s], radius=s, fill=(255, 255, 255, 255))
        d.line([x0 + 5 * s, y1 - 6 * s, x1 - 5 * s, y1 - 6 * s], fill=(170, 190, 215, 255), width=s)
        d.line([x0 + 5 * s, y1 - 4 * s, x1 - 7 * s, y1 - 4 * s], fill=(170, 190, 215, 255), width=s)

    return shape_layer(24, 24, draw)


# ---------------------------------------------------------------------------
# Application icon: a blue tile with a screen-capture frame (gold corner marks, as the
# toolbar shows while recording), a play triangle, and "GIF" on the larger sizes.


def app_icon(size):
    s = SS
    big = Image.new("RGBA", (size * s, size * s), (0, 0, 0, 0))
    d = ImageDraw.Draw(big)
    n = size * s
    # tile with the toolbar's gradient
    tile = Image.new("RGBA", (n, n))
    tp = ImageDraw.Draw(tile)
    for y in range(n):
        c = lerp(TOOLBAR_TOP, TOOLBAR_BOTTOM, y / n)
        tp.line([0, y, n, y], fill=c + (255,))
    mask = Image.new("L", (n, n), 0)
    ImageDraw.Draw(mask).rounded_rectangle([0, 0, n - 1, n - 1], radius=n * 0.2, fill=255)
    big.paste(tile, (0, 0), mask)

    # corner brackets
    m = n * 0.16
    arm = n * 0.22
    t = max(n * 0.07, s * 1.2)
    for cx, cy, dx, dy in ((m, m, 1, 1), (n - m, m, -1, 1), (m, n - m, 1, -1), (n - m, n - m, -1, -1)):
        d.rectangle(sorted_box(cx, cy, cx + dx * arm, cy + dy * t), fill=GOLD)
        d.rectangle(sorted_box(cx, cy, cx + dx * t, cy + dy * arm), fill=GOLD)

    show_text = size >= 48
    if show_text:
        # play triangle upper middle, GIF below
        tri_h = n * 0.26
        cx, cy = n * 0.5, n * 0.40
    else:
        tri_h = n * 0.36
        cx, cy = n * 0.52, n * 0.5
    d.polygon(
        [(cx - tri_h * 0.45, cy - tri_h / 2), (cx - tri_h * 0.45, cy + tri_h / 2), (cx + tri_h * 0.55, cy)],
        fill=WHITE,
    )
    img = big.resize((size, size), Image.LANCZOS)
    if show_text:
        f = font(max(9, int(size * 0.2)))
        td = ImageDraw.Draw(img)
        text = "GIF"
        stroke = max(1, size // 96) if size >= 128 else 0
        l, tp_, r, b = td.textbbox((0, 0), text, font=f, stroke_width=stroke)
        td.text(
            ((size - (r - l)) / 2 - l, size * 0.60 - tp_),
            text,
            font=f,
            fill=WHITE,
            stroke_width=stroke,
            stroke_fill=WHITE,
        )
    return img


def sorted_box(x0, y0, x1, y1):
    return [min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1)]


# ---------------------------------------------------------------------------
# About banner: 408 x 88, 24-bit.


def banner(tagline):
    w, h = 408, 88
    img = Image.new("RGB", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            t = 0.65 * y / h + 0.35 * x / w
            px[x, y] = lerp(TOOLBAR_TOP, TOOLBAR_BOTTOM, t)
    # faint film-strip perforations along the bottom edge
    d = ImageDraw.Draw(img)
    strip = lerp(TOOLBAR_BOTTOM, (30, 60, 110), 0.5)
    d.rectangle([0, h - 12, w, h], fill=strip)
    for x in range(6, w, 16):
        d.rounded_rectangle([x, h - 9, x + 7, h - 4], radius=1, fill=lerp(strip, (255, 255, 255), 0.55))

    icon = app_icon(64)
    img.paste(icon, (14, 6), icon)

    d = ImageDraw.Draw(img)
    title = font(34)
    d.text((94, 6), "Vimora", font=title, fill=(255, 255, 255), stroke_width=1, stroke_fill=(255, 255, 255))
    tag = font(15)
    d.text((96, 48), tagline, font=tag, fill=(235, 243, 252))
    return img


CHINESE = {
    "start": "开始",
    "stop": "停止",
    "make_gif": "生成GIF",
    "more": "更多",
    "tagline": "屏幕视频，一键录成 GIF 动画",
}
ENGLISH = {
    "start": "Start",
    "stop": "Stop",
    "make_gif": "Make GIF",
    "more": "More",
    "tagline": "Screen video to a GIF in one click",
}


def main():
    save(small_button(glyph_bar), "minimize.png")  # 132
    save(small_button(glyph_cross), "close.png")  # 133
    save(small_button(glyph_box), "box.png")  # 134
    save(small_button(glyph_bar, "light"), "minimize_hot.png")  # 147
    save(small_button(glyph_cross, "red"), "close_hot.png")  # 148

    # The captioned buttons and the banner, once per language: Chinese beside this
    # script, English in en/, at the same sizes.
    for folder, words in (("", CHINESE), ("en/", ENGLISH)):
        save(large_button(63, icon_ring, words["start"], False), folder + "start.png")  # 135
        save(large_button(63, icon_ring, words["start"], True), folder + "start_hot.png")  # 141
        save(large_button(63, icon_square, words["stop"], False), folder + "stop.png")  # 138
        save(large_button(63, icon_square, words["stop"], True), folder + "stop_hot.png")  # 143
        save(large_button(87, icon_disk, words["make_gif"], False), folder + "make_gif.png")  # 136
        save(large_button(87, icon_disk, words["make_gif"], True), folder + "make_gif_hot.png")  # 139
        save(large_button(66, icon_gear, words["more"], False), folder + "more.png")  # 137
        save(large_button(66, icon_gear, words["more"], True), folder + "more_hot.png")  # 142
        save(banner(words["tagline"]), folder + "banner.png")  # 8100

    save(icon_copy(), "copy.png")  # 149
    save(icon_save(), "save.png")  # 150
    for size in (16, 32, 48, 64, 256):  # 128
        save(app_icon(size), f"app_{size}.png")


if __name__ == "__main__":
    main()
