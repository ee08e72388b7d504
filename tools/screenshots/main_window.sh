#!/bin/sh
# Pictures of the main window (windowed, map hidden, full screen, full screen 4:3) on a virtual
# 1920 x 1080 display. Usage: tools/screenshots/main_window.sh [build folder] [output folder]
usage() {
    cat <<'EOF'
Usage: tools/screenshots/main_window.sh [BUILD] [OUTPUT]
Pictures of the main window (windowed, map hidden, full screen, full screen 4:3) on a virtual
1920 x 1080 display (Xvfb; without it, the offscreen platform's 800 x 600 screen).
BUILD: the build folder (default: build); OUTPUT: where the pictures go (default: BUILD/screenshots).
Writes nothing outside OUTPUT but temporary folders, which it removes.
EOF
}
. "$(dirname "$0")/shot_args.sh"
shot_check_args 2 "$@"
set -eu
build=${1:-build}
out=${2:-$build/screenshots}
tool="$build/tools-bin/trevik_main_window_shot"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target trevik_main_window_shot)" >&2; exit 1; }

. "$source_dir/tools/screenshots/shot_env.sh"
shot_program_folder "$tool" "$build" "$source_dir"
if command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a -s "-screen 0 1920x1080x24" "$tool" "$out"
else
    # Without X the offscreen platform has an 800 x 600 screen: full screen is that size.
    QT_QPA_PLATFORM=offscreen "$tool" "$out"
fi
