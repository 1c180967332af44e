#!/usr/bin/env python3
"""Makes data/screenshot-1600x900.png, the desktop-like picture of the PNG
decoding benchmark: a gradient wallpaper, windows with title bars, lines of
text, icons and a photo-like pane, saved by PIL at zlib level 6 as an RGB
PNG the way screenshot tools write them. Deterministic; run it again only to
change the picture.

    python3 bench/kavCMedia/png/make_screenshot.py
"""
import os
import random

from PIL import Image, ImageDraw, ImageFont

W, H = 1600, 900


def main():
    rng = random.Random(1600900)
    im = Image.new("RGB", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            px[x, y] = (20 + x * 40 // W, 60 + y * 80 // H, 120 + (x + y) * 60 // (W + H))
    d = ImageDraw.Draw(im)
    font = ImageFont.load_default()
    d.rectangle([0, H - 40, W, H], fill=(32, 32, 36))
    for i in range(12):
        d.rectangle([8 + 44 * i, H - 36, 40 + 44 * i, H - 4], fill=(rng.randrange(256), rng.randrange(256), 200))
    words = ["remote", "desktop", "viewer", "window", "frame", "pixel", "deflate", "the", "a", "box", "link",
             "settings", "File", "Edit", "View", "Help", "12:45", "OK", "Cancel", "Documents"]
    for wx, wy, ww, wh in ((60, 50, 700, 500), (500, 200, 820, 560), (1000, 80, 560, 380)):
        d.rectangle([wx, wy, wx + ww, wy + wh], fill=(250, 250, 250), outline=(90, 90, 90))
        d.rectangle([wx, wy, wx + ww, wy + 28], fill=(45, 90, 160))
        d.text((wx + 10, wy + 8), " ".join(rng.choice(words) for _ in range(4)), fill=(255, 255, 255), font=font)
        for line in range(wy + 40, wy + wh - 20, 16):
            text = " ".join(rng.choice(words) for _ in range(rng.randrange(3, 14)))
            d.text((wx + 12, line), text, fill=(20, 20, 20), font=font)
    # A photo-like pane: smooth shapes with a little noise.
    for y in range(620, 860):
        for x in range(40, 460):
            v = (x * 3 + y * 2) % 256
            px[x, y] = ((v + rng.randrange(12)) % 256, (v // 2 + 60 + rng.randrange(12)) % 256,
                        (255 - v + rng.randrange(12)) % 256)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "screenshot-1600x900.png")
    im.save(out, compress_level=6)
    print(out, os.path.getsize(out))


if __name__ == "__main__":
    main()
