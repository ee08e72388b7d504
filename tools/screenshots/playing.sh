#!/bin/sh
# Pictures of the main window playing the sample card (build/sample-card as drive E, written by
# tools/demo.sh) on a virtual 1920 x 1080 display.
# Usage: tools/screenshots/playing.sh [build folder] [output folder]
set -eu
build=${1:-build}
out=${2:-$build/screenshots}
tool="$build/tools-bin/trevik_playing_shot"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target trevik_playing_shot)" >&2; exit 1; }
[ -d "$build/sample-card/blackbox" ] || { echo "write the sample card first (tools/demo.sh)" >&2; exit 1; }

bin_dir=$(dirname "$tool")
cp "$source_dir/viewer/res/Tarsel Bendro_string.ini" "$source_dir/viewer/res/map.html" "$bin_dir/"
[ -e "$bin_dir/leaflet" ] || ln -s "$(cd "$build/bin/leaflet" && pwd)" "$bin_dir/leaflet"
# The control's logo beside the program, as start-up leaves it.
[ -e "$build/bin/LOGO_1.bmp" ] && cp "$build/bin/LOGO_1.bmp" "$bin_dir/" || true

registry=$(mktemp -d)
trap 'rm -rf "$registry"' EXIT
export TREVIK_REGISTRY_DIR="$registry"
export TREVIK_DRIVES="E=$(cd "$build/sample-card" && pwd),FAT32,removable"
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update"
if command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a -s "-screen 0 1920x1080x24" "$tool" "$build/bin/nivora.so" "$out"
else
    QT_QPA_PLATFORM=offscreen "$tool" "$build/bin/nivora.so" "$out"
fi
