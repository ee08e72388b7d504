# Sourced by the screenshot scripts.

# shot_program_folder TOOL BUILD SOURCE: the texts, map page and map library beside the tool, as the
# viewer finds them beside itself once started; the map's browser engine without a GPU or sandbox.
shot_program_folder() {
    bin_dir=$(dirname "$1")
    cp "$3/viewer/res/Tarsel Bendro_string.ini" "$3/viewer/res/map.html" "$bin_dir/"
    [ -e "$bin_dir/leaflet" ] || ln -s "$(cd "$2/bin/leaflet" && pwd)" "$bin_dir/leaflet"
    export QTWEBENGINE_DISABLE_SANDBOX=1
    export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update"
}

# shot_card_drive CARD BUILD (after shot_program_folder): the card as removable drive E, a registry
# of the run's own (removed at exit), and the control's logo beside the program as start-up leaves it.
shot_card_drive() {
    [ -e "$2/bin/LOGO_1.bmp" ] && cp "$2/bin/LOGO_1.bmp" "$bin_dir/" || true
    registry=$(mktemp -d)
    trap 'rm -rf "$registry"' EXIT
    export TREVIK_REGISTRY_DIR="$registry"
    export TREVIK_DRIVES="E=$(cd "$1" && pwd),FAT32,removable"
}
