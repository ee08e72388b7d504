# Sourced by the screenshot scripts.

# Folders removed when the script ends.
shot_temporary=""
trap 'rm -rf $shot_temporary' EXIT

# shot_program_folder TOOL BUILD SOURCE: a program folder of the run's own with a copy of the tool
# and, beside it, the texts, map page and map library, as the viewer finds them beside itself once
# installed and started: Leaflet is a copy closed to others' writes, as an install leaves it (the
# viewer takes no link in its place); the build folder is left as it is. Sets tool to the copy and
# program_folder to the folder; the map's browser engine runs without a GPU or sandbox.
shot_program_folder() {
    program_folder=$(mktemp -d)
    shot_temporary="$shot_temporary $program_folder"
    cp "$1" "$program_folder/"
    tool="$program_folder/$(basename "$1")"
    cp "$3/viewer/res/Tarsel Bendro_string.ini" "$3/viewer/res/map.html" "$program_folder/"
    [ -f "$2/bin/leaflet/leaflet.js" ] ||
        { echo "Leaflet is missing from $2/bin/leaflet (cmake --build $2 --target trevik_leaflet)" >&2; exit 1; }
    cp -R "$2/bin/leaflet" "$program_folder/leaflet"
    chmod -R u+rwX,go+rX,go-w "$program_folder/leaflet"
    export QTWEBENGINE_DISABLE_SANDBOX=1
    export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update"
}

# shot_card_drive CARD BUILD (after shot_program_folder): the card as removable drive E, a registry
# of the run's own, and the control's logo beside the program as start-up leaves it.
shot_card_drive() {
    if [ -e "$2/bin/LOGO_1.bmp" ]; then
        cp "$2/bin/LOGO_1.bmp" "$program_folder/"
    fi
    registry=$(mktemp -d)
    shot_temporary="$shot_temporary $registry"
    export TREVIK_REGISTRY_DIR="$registry"
    export TREVIK_DRIVES="E=$(cd "$1" && pwd),FAT32,removable"
}
