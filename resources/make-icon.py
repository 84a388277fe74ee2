#!/usr/bin/python3
"""Draws the application icon: a framed landscape, in colour on the left and
in grey on the right. 32 x 32 pixels, 16 colours. Run it from anywhere; it
writes grisaille-icon.png beside itself."""

import os
from PIL import Image

# The 16 colours, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00),  # 0 outline
    (0x5A, 0x3A, 0x1E),  # 1 frame dark
    (0xA8, 0x74, 0x3C),  # 2 frame light
    (0x6C, 0xB4, 0xF0),  # 3 sky
    (0xFF, 0xD8, 0x30),  # 4 sun
    (0x3C, 0x9C, 0x3C),  # 5 far hill
    (0x1E, 0x64, 0x28),  # 6 near hill
    (0xE8, 0xF4, 0xFF),  # 7 cloud
    (0xA2, 0xA2, 0xA2),  # 8 grey sky
    (0xD6, 0xD6, 0xD6),  # 9 grey sun
    (0x78, 0x78, 0x78),  # 10 grey far hill
    (0x4A, 0x4A, 0x4A),  # 11 grey near hill
    (0xF2, 0xF2, 0xF2),  # 12 grey cloud
    (0xFF, 0xFF, 0xFF),  # 13 highlight
    (0x30, 0x30, 0x30),  # 14 divider
    (0xC0, 0x90, 0x58),  # 15 frame mid
]

# Each colour's grey, 0.3 R + 0.59 G + 0.11 B mapped onto the grey entries.
GREY_OF = {3: 8, 4: 9, 5: 10, 6: 11, 7: 12}


def scene(x, y):
    """The landscape inside the frame, in colour entries."""
    if (x - 20) ** 2 + (y - 10) ** 2 <= 9:
        return 4
    if 6 <= y <= 8 and 6 <= x <= 13 and not (y == 6 and x in (6, 13)):
        return 7
    far = 17 + ((x - 12) ** 2) // 40
    near = 21 + ((x - 24) ** 2) // 30
    if y >= near:
        return 6
    if y >= far:
        return 5
    return 3


def pixel(x, y):
    if x in (0, 31) or y in (0, 31):
        return 0
    if x in (1, 30) or y in (1, 30):
        return 1
    if x in (2, 29) or y in (2, 29):
        return 15 if (x + y) % 2 else 2
    if x in (3, 28) or y in (3, 28):
        return 1
    colour = scene(x, y)
    if x == 16:
        return 14
    if x > 16:
        return GREY_OF[colour]
    return colour


def main():
    image = Image.new("P", (32, 32))
    flat = []
    for red, green, blue in PALETTE:
        flat += [red, green, blue]
    image.putpalette(flat)
    image.putdata([pixel(x, y) for y in range(32) for x in range(32)])
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "grisaille-icon.png")
    image.save(out, bits=4, optimize=False)


if __name__ == "__main__":
    main()
