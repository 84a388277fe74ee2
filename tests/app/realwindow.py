#!/usr/bin/python3
"""The window as a user meets it, on a real X server of its own (Xvfb).

Starts the program in an empty working directory, checks the window's place
and size, compares the picture control's pixels with the built-in picture as
the picture library decodes it, works the buttons with keys and the mouse,
closes the window and checks the exit code. A second run ends the session
with SIGTERM.

    realwindow.py --app grisaille --decoder grisaille-decode-ppm --picture builtin-picture.jpg
    realwindow.py --app grisaille --screenshot out.png     (only the screenshot)
"""

import argparse
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from PIL import Image

# Where the window definition puts things: the window's outer rectangle on the
# screen, and the controls in its client area.
WINDOW = (802, 288, 913, 675)
IMAGE1 = (200, 128, 425, 401)
BUTTON1 = (688, 128, 113, 57)
BUTTON2 = (688, 208, 113, 49)
BMP_SIZE = 54 + 700 * 3 * 525

# A guard against hanging forever, not a measure of speed.
PATIENCE = 60.0


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, patience=PATIENCE):
    """Polls probe() until it returns something true; returns that."""
    deadline = time.monotonic() + patience
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure("gave up waiting for " + what)
        time.sleep(0.1)


class XServer:
    """An Xvfb of our own, on the display number it picks itself."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=self.log)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    self.close()
                    raise Failure("Xvfb did not report its display")
                number += chunk
        self.display = ":" + number.decode().strip()
        # The server answers before anything is started on it.
        wait_for("the X server on " + self.display, lambda: self.process.poll() is None and subprocess.run(
            ["xdpyinfo"], env=self.env(), capture_output=True).returncode == 0)

    def said(self):
        """What the X server printed so far."""
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def env(self, **extra):
        env = dict(os.environ)
        env.pop("QT_QPA_PLATFORM", None)
        env["DISPLAY"] = self.display
        env.update(extra)
        return env

    def run(self, *command):
        return subprocess.run(command, env=self.env(), capture_output=True, text=True).stdout

    def screenshot(self):
        data = subprocess.run(["import", "-window", "root", "png:-"], env=self.env(), capture_output=True,
                              check=True).stdout
        path = tempfile.mktemp(suffix=".png")
        with open(path, "wb") as file:
            file.write(data)
        image = Image.open(path).convert("RGB")
        os.unlink(path)
        return image

    def windows_named(self, pattern):
        return self.run("xdotool", "search", "--onlyvisible", "--name", pattern).split()

    def geometry(self, window):
        info = self.run("xwininfo", "-id", window)
        values = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def key(self, *keys):
        self.run("xdotool", "key", *keys)

    def click(self, x, y):
        self.run("xdotool", "mousemove", str(x), str(y), "click", "1")

    def close_window(self, window):
        """Asks the window to close, as a window manager's close button does."""
        xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XInternAtom.restype = ctypes.c_ulong
        xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        xlib.XFlush.argtypes = [ctypes.c_void_p]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                        ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

        display = xlib.XOpenDisplay(self.display.encode())
        check(display, "cannot open " + self.display)
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = int(window)
        event.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        xlib.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
        xlib.XFlush(display)
        xlib.XCloseDisplay(display)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


class Program:
    def __init__(self, server, app, folder):
        self.folder = folder
        try:
            self.start(server, app)
        except Failure as failure:
            # A refused first connection to a fresh X server has been seen in
            # CI a few times; it is the server's, not the program's, so the
            # start is tried once more, saying so.
            if "could not connect to display" not in str(failure):
                raise
            print("retrying the start:", str(failure).splitlines()[0], "\nX server:", server.said())
            time.sleep(1)
            self.start(server, app)

    def start(self, server, app):
        # The captions must show as stored whatever the locale.
        self.process = subprocess.Popen([app], cwd=self.folder, env=server.env(LANG="C", LC_ALL="C"),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.window = wait_for("the window Form1", lambda: self.alive() and server.windows_named("^Form1$"))[0]

    def alive(self):
        if self.process.poll() is not None:
            raise Failure("the program ended early with %d:\n%s" % (self.process.returncode,
                                                                   self.process.stdout.read().decode()))
        return True

    def wait_exit(self):
        wait_for("the program to end", lambda: self.process.poll() is not None)
        if self.process.returncode != 0:
            # What the program said shows why: a sanitizer's report, say.
            sys.stdout.write(self.process.stdout.read().decode(errors="replace")[-20000:])
        return self.process.returncode

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def crop(image, frame, rect):
    left = frame[0] + rect[0]
    top = frame[1] + rect[1]
    return image.crop((left, top, left + rect[2], top + rect[3]))


def first_difference(shown, expected):
    shown_pixels = shown.load()
    expected_pixels = expected.load()
    for y in range(expected.height):
        for x in range(expected.width):
            if shown_pixels[x, y] != expected_pixels[x, y]:
                return (x, y, shown_pixels[x, y], expected_pixels[x, y])
    return None


def check_button_edges(screen, frame, rect, name):
    """A button's frame lies on its rectangle's edges, the background just outside."""
    background = screen.getpixel((frame[0] + 2, frame[1] + 2))
    left, top, width, height = rect[0] + frame[0], rect[1] + frame[1], rect[2], rect[3]
    middle_x = left + width // 2
    middle_y = top + height // 2
    for inside, outside in [((left, middle_y), (left - 1, middle_y)),
                            ((left + width - 1, middle_y), (left + width, middle_y)),
                            ((middle_x, top), (middle_x, top - 1)),
                            ((middle_x, top + height - 1), (middle_x, top + height))]:
        check(screen.getpixel(outside) == background,
              "%s: background expected at %s, found %s" % (name, outside, screen.getpixel(outside)))
        check(screen.getpixel(inside) != background,
              "%s: its frame expected at %s, found the background" % (name, inside))


def is_grey(image):
    return all(red == green == blue for red, green, blue in image.getdata())


def the_window(server, app, decoder, picture, scratch):
    program = Program(server, app, scratch)
    try:
        frame = server.geometry(program.window)
        check(frame == WINDOW, "window at %s, expected %s" % (frame, WINDOW))

        decoded_path = os.path.join(scratch, "..", "builtin.ppm")
        subprocess.run([decoder, picture, decoded_path], check=True)
        expected = Image.open(decoded_path).convert("RGB").crop((0, 0, IMAGE1[2], IMAGE1[3]))

        def shows_picture():
            return first_difference(crop(server.screenshot(), frame, IMAGE1), expected) is None
        try:
            wait_for("the built-in picture to show", shows_picture, patience=20)
        except Failure:
            difference = first_difference(crop(server.screenshot(), frame, IMAGE1), expected)
            raise Failure("Image1 differs from the decoded picture at (%d, %d): shown %s, decoded %s" % difference)
        screen = server.screenshot()
        check_button_edges(screen, frame, BUTTON1, "Button1")
        check_button_edges(screen, frame, BUTTON2, "Button2")
        print("window, controls and picture as defined")

        # Esc clicks nothing.
        server.key("Escape")
        server.run("xdotool", "sleep", "0.5")
        check(not os.path.exists(os.path.join(scratch, "test.bmp")), "Esc ran a command")
        check(server.windows_named("^grisaille$") == [], "Esc opened a box")

        # The focus starts on Button1: Enter runs Convert.
        server.key("Return")
        wait_for("test.jpg", lambda: os.path.exists(os.path.join(scratch, "test.jpg")))
        check(os.path.getsize(os.path.join(scratch, "test.bmp")) == BMP_SIZE, "test.bmp has the wrong size")
        wait_for("the grey picture", lambda: is_grey(crop(server.screenshot(), frame, IMAGE1)))
        print("Enter ran Convert: test.bmp, test.jpg and the grey picture")

        # Tab, then Space, runs Load; with no flo.jpg the error report shows.
        server.key("Tab", "space")
        box = wait_for("the error report", lambda: server.windows_named("^grisaille$"))[0]
        server.key("Return")
        wait_for("the report to close", lambda: server.windows_named("^grisaille$") == [])
        print("Tab, Space ran Load and the report closed")

        # A mouse click in the middle of Button2 runs Load as well.
        server.click(frame[0] + BUTTON2[0] + BUTTON2[2] // 2, frame[1] + BUTTON2[1] + BUTTON2[3] // 2)
        wait_for("the error report", lambda: server.windows_named("^grisaille$"))
        server.key("Return")
        wait_for("the report to close", lambda: server.windows_named("^grisaille$") == [])
        print("a click on Button2 ran Load")
        del box

        server.close_window(program.window)
        code = program.wait_exit()
        check(code == 0, "exit code %d after closing the window" % code)
        check(os.path.exists(os.path.join(scratch, "test.bmp")), "test.bmp is gone")
        print("closing the window ended the program with 0")
    finally:
        program.kill()


def the_session_end(server, app, scratch):
    program = Program(server, app, scratch)
    try:
        program.process.send_signal(signal.SIGTERM)
        code = program.wait_exit()
        check(code == 0, "exit code %d at the end of the session" % code)
        print("the end of the session ended the program with 0")
    finally:
        program.kill()


def wait_for_picture(server, frame):
    """Waits until Image1 shows a picture: once it is decoded, the corner of
    Image1 turns from the background to the picture."""
    background = server.screenshot().getpixel((frame[0] + 2, frame[1] + 2))
    wait_for("the picture", lambda: server.screenshot().getpixel(
        (frame[0] + IMAGE1[0] + 1, frame[1] + IMAGE1[1] + 1)) != background)


def screenshot(server, app, scratch, out):
    program = Program(server, app, scratch)
    try:
        frame = server.geometry(program.window)
        wait_for_picture(server, frame)
        server.screenshot().crop((frame[0], frame[1], frame[0] + frame[2], frame[1] + frame[3])).save(out)
        print("wrote", out)
    finally:
        program.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--decoder")
    parser.add_argument("--picture")
    parser.add_argument("--screenshot")
    args = parser.parse_args()

    for tool in ["Xvfb", "xdotool", "xwininfo", "xdpyinfo", "import"]:
        if not shutil.which(tool):
            print("missing", tool)
            return 77

    top = tempfile.mkdtemp(prefix="grisaille-window-")
    server = XServer()
    try:
        if args.screenshot:
            os.mkdir(os.path.join(top, "shot"))
            screenshot(server, os.path.abspath(args.app), os.path.join(top, "shot"), os.path.abspath(args.screenshot))
            return 0
        for name in ["window", "session"]:
            os.mkdir(os.path.join(top, name))
        the_window(server, os.path.abspath(args.app), os.path.abspath(args.decoder), os.path.abspath(args.picture),
                   os.path.join(top, "window"))
        the_session_end(server, os.path.abspath(args.app), os.path.join(top, "session"))
        return 0
    except Failure as failure:
        print("FAIL:", failure)
        return 1
    finally:
        server.close()
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
