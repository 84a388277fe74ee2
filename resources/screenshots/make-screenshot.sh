#!/bin/sh
# Makes the screenshot of the main window shown in the README, on an X server
# of its own (Xvfb), from a built program:
#
#     resources/screenshots/make-screenshot.sh build
#
# writes resources/screenshots/main-window.png.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
exec /usr/bin/python3 "$here/../../tests/app/realwindow.py" \
    --app "$build/app/grisaille" --screenshot "$here/main-window.png"
