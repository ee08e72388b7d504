#!/bin/sh
# Pictures of the main window playing the sample card (build/sample-card as drive E, written by
# tools/demo.sh) on a virtual 1920 x 1080 display.
# Usage: tools/screenshots/playing.sh [build folder] [output folder]
usage() {
    cat <<'EOF'
Usage: tools/screenshots/playing.sh [BUILD] [OUTPUT]
Pictures of the main window playing the sample card (BUILD/sample-card as drive E, written by
tools/demo.sh) on a virtual 1920 x 1080 display.
BUILD: the build folder (default: build); OUTPUT: where the pictures go (default: BUILD/screenshots).
Writes nothing outside OUTPUT but temporary folders, which it removes.
EOF
}
. "$(dirname "$0")/shot_args.sh"
shot_check_args 2 "$@"
set -eu
build=${1:-build}
out=${2:-$build/screenshots}
tool="$build/tools-bin/trevik_playing_shot"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target trevik_playing_shot)" >&2; exit 1; }
[ -d "$build/sample-card/blackbox" ] || { echo "write the sample card first (tools/demo.sh)" >&2; exit 1; }

. "$source_dir/tools/screenshots/shot_env.sh"
shot_program_folder "$tool" "$build" "$source_dir"
shot_card_drive "$build/sample-card" "$build"
if command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a -s "-screen 0 1920x1080x24" "$tool" "$build/bin/nivora.so" "$out"
else
    QT_QPA_PLATFORM=offscreen "$tool" "$build/bin/nivora.so" "$out"
fi
