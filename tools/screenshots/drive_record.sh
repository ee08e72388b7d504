#!/bin/sh
# A picture of the driving-record dialog replaying the first day of a card (default: the sample
# card build/sample-card written by tools/demo.sh), taken with ImageMagick's `import` on a virtual
# 1920 x 1080 display with the openbox window manager; the dialog's figures are printed.
# Usage: tools/screenshots/drive_record.sh [build folder] [output folder] [card folder]
usage() {
    cat <<'EOF'
Usage: tools/screenshots/drive_record.sh [BUILD] [OUTPUT] [CARD]
A picture of the driving-record dialog replaying the first day of CARD (default: the sample card
BUILD/sample-card written by tools/demo.sh) under Xvfb with openbox, taken with ImageMagick's
import; the dialog's figures are printed.
BUILD: the build folder (default: build); OUTPUT: where the picture goes (default: BUILD/screenshots).
Writes nothing outside OUTPUT but temporary folders, which it removes.
EOF
}
. "$(dirname "$0")/shot_args.sh"
shot_check_args 3 "$@"
set -eu
build=${1:-build}
out=${2:-$build/screenshots}
card=${3:-$build/sample-card}
tool="$build/tools-bin/trevik_drive_record_shot"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target trevik_drive_record_shot)" >&2; exit 1; }
[ -d "$card/blackbox" ] || { echo "write the sample card first (tools/demo.sh)" >&2; exit 1; }
for command in xvfb-run openbox xprop import; do
    command -v "$command" >/dev/null 2>&1 || { echo "$command is needed (apt-get install xvfb openbox x11-utils imagemagick)" >&2; exit 1; }
done

. "$source_dir/tools/screenshots/shot_env.sh"
shot_program_folder "$tool" "$build" "$source_dir"
shot_card_drive "$card" "$build"
# openbox is up once it has named its check window on the root window.
xvfb-run -a -s "-screen 0 1920x1080x24" sh -c 'openbox & wm=$!
    i=0
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
        i=$((i + 1)); [ $i -le 200 ] || { echo "openbox did not start" >&2; kill $wm; exit 1; }
        sleep 0.05
    done
    "$0" "$1" "$2"; status=$?; kill $wm 2>/dev/null; exit $status' \
    "$tool" "$build/bin/nivora.so" "$out"
