#!/usr/bin/env python3
# Prints a BMP file as an independent reader sees it: the format and mode,
# "width height", then one "r g b" line per pixel, rows from the top.
import sys

from PIL import Image

with Image.open(sys.argv[1]) as image:
    print(image.format, image.mode)
    rgb = image.convert("RGB")
    width, height = rgb.size
    print(width, height)
    for y in range(height):
        for x in range(width):
            print(*rgb.getpixel((x, y)))
