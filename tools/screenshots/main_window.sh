#!/bin/sh
# Pictures of the main window (windowed, map hidden, full screen, full screen 4:3) on a virtual
# 1920 x 1080 display. Usage: tools/screenshots/main_window.sh [build folder] [output folder]
set -eu
build=${1:-build}
out=${2:-$build/screenshots}
tool="$build/tools-bin/trevik_main_window_shot"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target trevik_main_window_shot)" >&2; exit 1; }

# The window reads its texts and map page from beside the program, as the viewer does once started.
bin_dir=$(dirname "$tool")
cp "$source_dir/viewer/res/Tarsel Bendro_string.ini" "$source_dir/viewer/res/map.html" "$bin_dir/"
[ -e "$bin_dir/leaflet" ] || ln -s "$(cd "$build/bin/leaflet" && pwd)" "$bin_dir/leaflet"

export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update"
if command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a -s "-screen 0 1920x1080x24" "$tool" "$out"
else
    # Without X the offscreen platform has an 800 x 600 screen: full screen is that size.
    QT_QPA_PLATFORM=offscreen "$tool" "$out"
fi
