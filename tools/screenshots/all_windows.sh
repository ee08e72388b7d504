#!/bin/sh
# Pictures of every window of the viewer and the update checker (card manager with each tab,
# calendar, format options, settings with each page, password prompt, print, driving record, update
# window, about box, wait dialog, loading window), and a list of texts that do not fit.
# Usage: tools/screenshots/all_windows.sh [build folder] [output folder]
usage() {
    cat <<'EOF'
Usage: tools/screenshots/all_windows.sh [BUILD] [OUTPUT]
Pictures of every window of the viewer and the update checker, and a list of texts that do not fit.
BUILD: the build folder (default: build); OUTPUT: where the pictures go
(default: BUILD/screenshots/windows).
Writes nothing outside OUTPUT but temporary folders, which it removes.
EOF
}
. "$(dirname "$0")/shot_args.sh"
shot_check_args 2 "$@"
set -eu
build=${1:-build}
out=${2:-$build/screenshots/windows}
tool="$build/tools-bin/trevik_all_windows_shot"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target trevik_all_windows_shot)" >&2; exit 1; }

# The tool writes the language file beside itself, as the viewer does: it runs from a folder of its own.
. "$source_dir/tools/screenshots/shot_env.sh"
shot_program_folder "$tool" "$build" "$source_dir"
TZ=UTC QT_QPA_PLATFORM=offscreen "$tool" "$out"
