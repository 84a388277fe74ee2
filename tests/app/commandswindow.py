#!/usr/bin/python3
"""The two buttons as a user works them, on a real X server of its own (Xvfb).

Starts the program in a fresh working directory that holds flo.jpg, clicks
"Преобразовать" with the mouse, then "Загрузить" and "Преобразовать" again,
and after each click checks test.bmp and test.jpg byte for byte and a
screenshot of Image1. test.bmp is built here from the grey rule evaluated in
integers, test.jpg by libjpeg's own encoder (cjpeg) from the same grey
picture; the colour pictures are decoded by the picture library
(grisaille-decode-ppm), as the window test does.

    commandswindow.py --app grisaille --decoder grisaille-decode-ppm \\
        --picture builtin-picture.jpg --flo colour.jpg
    commandswindow.py --app grisaille --screenshot out.png   (the window after Convert)
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from realwindow import (BUTTON1, BUTTON2, IMAGE1, Failure, Program, XServer, check, crop,  # noqa: E402
                        is_grey, wait_for, wait_for_picture)

# The grey rule in whole units of 2^-67: every value the rule makes is such a
# multiple. The weights are the 64-bit significands of the long doubles
# nearest 0.3 (times 2^-65), 0.59 (2^-64) and 0.11 (2^-67).
UNIT_BITS = 67
WEIGHT_RED = 0x999999999999999A << 2
WEIGHT_GREEN = 0x970A3D70A3D70A3D << 3
WEIGHT_BLUE = 0xE147AE147AE147AE


def round_to_even(value, shift):
    """value / 2^shift rounded to an integer, ties to even."""
    whole, rest = value >> shift, value & ((1 << shift) - 1)
    half = 1 << (shift - 1)
    if rest > half or (rest == half and whole & 1):
        whole += 1
    return whole


def round64(value):
    """Rounds to 64 significant bits, to nearest, ties to even."""
    shift = value.bit_length() - 64
    if shift <= 0:
        return value
    return round_to_even(value, shift) << shift


def grey_level(red, green, blue):
    p = round64(red * WEIGHT_RED)
    q = round64(green * WEIGHT_GREEN)
    s = round64(p + q)
    r = round64(blue * WEIGHT_BLUE)
    t = round64(s + r)
    return round_to_even(t, UNIT_BITS)


# The rule's own worked examples, among them the colours where double
# precision or the exact sum round the other way.
EXAMPLES = [((0, 0, 0), 0), ((255, 255, 255), 255), ((255, 0, 0), 76), ((0, 255, 0), 150), ((0, 0, 255), 28),
            ((5, 0, 0), 2), ((6, 1, 1), 2), ((0, 44, 14), 28), ((0, 5, 5), 3), ((0, 50, 0), 29), ((24, 12, 2), 15)]


def grey_picture(colour):
    levels = {}
    grey = Image.new("RGB", colour.size)
    out = []
    for pixel in colour.getdata():
        level = levels.get(pixel)
        if level is None:
            level = levels[pixel] = grey_level(*pixel)
        out.append((level, level, level))
    grey.putdata(out)
    return grey


def bmp_file(grey):
    """The 24-bit BMP file of the picture, field by field, rows bottom-up."""
    width, height = grey.size
    stride = (width * 24 + 31) // 32 * 4
    size = stride * height
    data = bytearray(b"BM" + struct.pack("<IHHI", 54 + size, 0, 0, 54))
    data += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, size, 0, 0, 0, 0)
    pixels = grey.load()
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            red, green, blue = pixels[x, y]
            row += bytes((blue, green, red))
        data += row + bytes(stride - len(row))
    return bytes(data)


def cjpeg_quality70(grey, scratch):
    """libjpeg's encoding with the picture library's parameters."""
    source = os.path.join(scratch, "grey.ppm")
    grey.save(source)
    return subprocess.run(["cjpeg", "-quality", "70", "-dct", "float", "-baseline", "-sample", "2x2", source],
                          capture_output=True, check=True).stdout


def same_bytes(name, expected, actual):
    if expected == actual:
        return
    common = min(len(expected), len(actual))
    offset = next((i for i in range(common) if expected[i] != actual[i]), common)
    raise Failure("%s: expected %d bytes, got %d; first difference at offset %d" % (name, len(expected), len(actual),
                                                                                   offset))


def decoded(decoder, jpeg, scratch):
    out = os.path.join(scratch, "decoded.ppm")
    subprocess.run([decoder, jpeg, out], check=True)
    return Image.open(out).convert("RGB")


def in_image1(picture, background):
    """Image1 as it must look: the picture at natural size from the top-left
    corner, the window's colour beyond it."""
    shown = Image.new("RGB", IMAGE1[2:], background)
    shown.paste(picture.crop((0, 0, min(picture.width, IMAGE1[2]), min(picture.height, IMAGE1[3]))), (0, 0))
    return shown


def first_difference(shown, expected):
    a, b = shown.load(), expected.load()
    for y in range(expected.height):
        for x in range(expected.width):
            if a[x, y] != b[x, y]:
                return "Image1 differs at (%d, %d): shown %s, expected %s" % (x, y, a[x, y], b[x, y])
    return None


def wait_until_shown(server, frame, expected, what):
    try:
        wait_for(what, lambda: first_difference(crop(server.screenshot(), frame, IMAGE1), expected) is None)
    except Failure:
        raise Failure(what + ": " + first_difference(crop(server.screenshot(), frame, IMAGE1), expected))


def click(server, frame, button):
    server.click(frame[0] + button[0] + button[2] // 2, frame[1] + button[1] + button[3] // 2)


def check_files(folder, grey, scratch, what):
    with open(os.path.join(folder, "test.bmp"), "rb") as file:
        same_bytes(what + ", test.bmp", bmp_file(grey), file.read())
    with open(os.path.join(folder, "test.jpg"), "rb") as file:
        same_bytes(what + ", test.jpg", cjpeg_quality70(grey, scratch), file.read())


def the_buttons(server, args, folder, scratch):
    builtin = decoded(args.decoder, args.picture, scratch)
    flo = decoded(args.decoder, args.flo, scratch)
    shutil.copyfile(args.flo, os.path.join(folder, "flo.jpg"))
    program = Program(server, args.app, folder)
    try:
        frame = server.geometry(program.window)
        background = server.screenshot().getpixel((frame[0] + 2, frame[1] + 2))
        wait_until_shown(server, frame, in_image1(builtin, background), "the built-in picture")

        # The grey picture shows once the command has returned, and with it
        # both files are whole.
        click(server, frame, BUTTON1)
        grey = grey_picture(builtin)
        wait_until_shown(server, frame, in_image1(grey, background), "the grey built-in picture")
        check_files(folder, grey, scratch, "the built-in picture")
        print("a click on Преобразовать: test.bmp, test.jpg and Image1 hold the grey built-in picture")

        click(server, frame, BUTTON2)
        wait_until_shown(server, frame, in_image1(flo, background), "flo.jpg")
        check(server.windows_named("^grisaille$") == [], "a report showed after Load")
        print("a click on Загрузить: Image1 shows flo.jpg")

        click(server, frame, BUTTON1)
        grey = grey_picture(flo)
        wait_until_shown(server, frame, in_image1(grey, background), "the grey flo.jpg")
        check_files(folder, grey, scratch, "flo.jpg")
        check(server.windows_named("^grisaille$") == [], "a report showed after Convert")
        print("a click on Преобразовать: test.bmp, test.jpg and Image1 hold flo.jpg in grey")

        server.close_window(program.window)
        check(program.wait_exit() == 0, "the program did not end with 0")
    finally:
        program.kill()


def screenshot(server, app, folder, out):
    """The window after a click on Преобразовать."""
    program = Program(server, app, folder)
    try:
        frame = server.geometry(program.window)
        wait_for_picture(server, frame)
        click(server, frame, BUTTON1)
        wait_for("the grey picture", lambda: is_grey(crop(server.screenshot(), frame, IMAGE1)))
        wait_for("test.jpg", lambda: os.path.exists(os.path.join(folder, "test.jpg")))
        server.screenshot().crop((frame[0], frame[1], frame[0] + frame[2], frame[1] + frame[3])).save(out)
        print("wrote", out)
    finally:
        program.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--decoder")
    parser.add_argument("--picture")
    parser.add_argument("--flo")
    parser.add_argument("--screenshot")
    args = parser.parse_args()

    for pixel, level in EXAMPLES:
        if grey_level(*pixel) != level:
            print("FAIL: the reference rule gives %d for %s, not %d" % (grey_level(*pixel), pixel, level))
            return 1

    tools = ["Xvfb", "xdotool", "xwininfo", "xdpyinfo", "import"] + ([] if args.screenshot else ["cjpeg"])
    missing = [tool for tool in tools if not shutil.which(tool)]
    if missing:
        print("missing", *missing)
        # Where the tests must run in full, a missing tool is a failure.
        return 1 if os.environ.get("CI") else 77

    top = tempfile.mkdtemp(prefix="grisaille-commands-")
    server = XServer()
    try:
        folder = os.path.join(top, "work")
        scratch = os.path.join(top, "scratch")
        os.mkdir(folder)
        os.mkdir(scratch)
        if args.screenshot:
            screenshot(server, os.path.abspath(args.app), folder, os.path.abspath(args.screenshot))
            return 0
        for name in ["app", "decoder", "picture", "flo"]:
            setattr(args, name, os.path.abspath(getattr(args, name)))
        the_buttons(server, args, folder, scratch)
        return 0
    except Failure as failure:
        print("FAIL:", failure)
        return 1
    finally:
        server.close()
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
