#!/bin/bash
# The viewer as a system install runs it: `cmake --install BUILD` into a temporary folder made
# read-only, started by the tests' ordinary user (trevik-test, made with useradd when missing and
# kept, as the tests do) under Xvfb with openbox, with the build folder out of its reach (an empty
# memory file system over it, in a mount namespace of the viewer's own) and a generated card as
# drive E. xdotool presses the card button and the card manager's OK; ImageMagick's import takes the
# main window once its map page has loaded, the card manager, and then the window playing, with the
# position on the map (Leaflet's zoom control and marker; the tiles need a network); the window is
# closed through the window manager (Alt+F4) and the viewer's exit code printed.
# Needs: Xvfb (xvfb-run), openbox, xdotool, xprop (x11-utils), import (imagemagick), runuser, unshare.
usage() {
    cat <<'EOF'
Usage (as root): tests/viewer/installed_map_shot.sh BUILD OUTPUT
Installs BUILD with cmake --install into a temporary read-only folder and runs that viewer as the
user trevik-test under Xvfb with openbox, with BUILD hidden from it, playing a generated card.
Pictures go to OUTPUT: installed-main-window.png, installed-card-manager.png, installed-playing.png.
Makes the user trevik-test when it is missing (and keeps it, as the tests do); writes nothing else
outside a temporary folder of its own, which it removes.
EOF
}
for arg in "$@"; do
    case $arg in
        -h | --help) usage; exit 0 ;;
        -*) echo "installed_map_shot.sh: unknown option $arg" >&2; usage >&2; exit 2 ;;
    esac
done
[ $# -eq 2 ] || { echo "installed_map_shot.sh: BUILD and OUTPUT are needed" >&2; usage >&2; exit 2; }
set -eu
build=$(cd "$1" && pwd)
out=$2
user=trevik-test
for command in xvfb-run openbox xdotool xprop import runuser unshare; do
    command -v "$command" >/dev/null || { echo "needs $command" >&2; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "run as root: the viewer is started as $user" >&2; exit 1; }
id "$user" >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d /tmp/trevik-installed-shot-XXXXXX)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
cmake --install "$build" --prefix "$work/program" >/dev/null
chmod -R a-w "$work/program"
echo "installed: $(cd "$work/program" && find . -type f | sort | tr '\n' ' ')"
"$build/tools/cardgen/cardgen" "$work/card" --minutes 3 --channels 4 >/dev/null
mkdir -p "$work/home/run"
chown -R "$user:" "$work/home"
chmod 700 "$work/home" "$work/home/run"

cat >"$work/inside.sh" <<EOS
#!/bin/bash
openbox >/dev/null 2>&1 & wm=\$!
# openbox is up once it has named its check window on the root window.
for i in \$(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "openbox did not start"; exit 1; }
unshare --mount --propagation private -- /bin/sh -c \
    'mount -t tmpfs -o mode=0755,size=1m trevik-build-hidden "\$0" && exec "\$@"' "$build" \
    runuser -u $user -- env DISPLAY=\$DISPLAY HOME=$work/home XDG_RUNTIME_DIR=$work/home/run \
    TREVIK_TEST_LOG=$work/home/test.log TREVIK_DRIVES="E=$work/card,FAT32,removable" \
    $work/program/trevik >$out/viewer.log 2>&1 & viewer=\$!
window() { xdotool search --onlyvisible --name '^Tarsel Bendro\$' 2>/dev/null | grep -v "^\$1\\\$" | head -1; }
for i in \$(seq 300); do main=\$(window none); [ -n "\$main" ] && break; sleep 0.1; done
[ -n "\$main" ] || { echo "no main window"; exit 1; }
# The map page reports what it loaded (Leaflet or not) once it has.
for i in \$(seq 300); do grep -q 'map page loaded' $work/home/test.log 2>/dev/null && break; sleep 0.1; done
grep 'map page loaded' $work/home/test.log || { echo "the map page did not load"; exit 1; }
import -window root $out/installed-main-window.png
eval \$(xdotool getwindowgeometry --shell \$main)
# The card button, under the recording list.
xdotool mousemove \$((X + 205)) \$((Y + 454)) click 1
for i in \$(seq 100); do manager=\$(window \$main); [ -n "\$manager" ] && break; sleep 0.1; done
[ -n "\$manager" ] || { echo "no card manager"; exit 1; }
# Its list fills as it opens.
sleep 1
import -window root $out/installed-card-manager.png
eval \$(xdotool getwindowgeometry --shell \$manager)
# OK, left of Cancel at the dialog's bottom right.
xdotool mousemove \$((X + WIDTH - 128)) \$((Y + HEIGHT - 14)) click 1
# Eight seconds of playback.
sleep 8
import -window root $out/installed-playing.png
xdotool windowactivate --sync \$main 2>/dev/null || true
xdotool key alt+F4
wait \$viewer
echo "viewer exit code \$?"
kill \$wm
EOS
chmod +x "$work/inside.sh"
xvfb-run -a -s "-screen 0 1600x1000x24 -ac" "$work/inside.sh"
# Leaflet is read into the pages, never copied for the user.
if [ -e "$work/home/.local/share/Tarsel Bendro/leaflet" ]; then
    echo "Leaflet copied into the user's data folder"
else
    echo "Leaflet not copied into the user's data folder"
fi
echo "pictures: $out/installed-main-window.png $out/installed-card-manager.png $out/installed-playing.png"
