#!/bin/sh
# Pictures of the update checker's windows (with and without a card, the wait dialog).
# Usage: tools/screenshots/update_window.sh [build folder] [output folder]
usage() {
    cat <<'EOF'
Usage: tools/screenshots/update_window.sh [BUILD] [OUTPUT]
Pictures of the update checker's windows (with and without a card, the wait dialog).
BUILD: the build folder (default: build); OUTPUT: where the pictures go (default: BUILD/screenshots).
Writes nothing outside OUTPUT but temporary folders, which it removes.
EOF
}
. "$(dirname "$0")/shot_args.sh"
shot_check_args 2 "$@"
set -eu
build=${1:-build}
out=${2:-$build/screenshots}
tool="$build/tools-bin/trevik_update_window_shot"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target trevik_update_window_shot)" >&2; exit 1; }

# The windows read their texts from the language file beside the program.
. "$source_dir/tools/screenshots/shot_env.sh"
shot_program_folder "$tool" "$build" "$source_dir"
QT_QPA_PLATFORM=offscreen "$tool" "$out"
