#!/bin/sh
# Makes the screenshots of the main window shown in the README, on an X
# server of its own (Xvfb), from a built program:
#
#     resources/screenshots/make-screenshot.sh build
#
# writes resources/screenshots/main-window.png (as the program starts) and
# main-window-converted.png (after a click on "Преобразовать").
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
/usr/bin/python3 "$here/../../tests/app/realwindow.py" \
    --app "$build/app/grisaille" --screenshot "$here/main-window.png"
exec /usr/bin/python3 "$here/../../tests/app/commandswindow.py" \
    --app "$build/app/grisaille" --screenshot "$here/main-window-converted.png"
