#!/bin/bash
# The viewer as a system install runs it: a read-only copy of BUILD/bin, started by the tests'
# ordinary user (trevik-test, made with useradd when missing and kept, as the tests do) under Xvfb
# with openbox, with a generated card as drive E. xdotool presses the card button and the card
# manager's OK; ImageMagick's import takes the card manager and then the window playing, with the
# position on the map (Leaflet's zoom control and marker; the tiles need a network); the window is
# closed through the window manager (Alt+F4) and the viewer's exit code printed.
# Usage (as root): tests/viewer/installed_map_shot.sh BUILD OUTPUT
# Needs: Xvfb (xvfb-run), openbox, xdotool, import (imagemagick), runuser.
set -eu
build=$(cd "$1" && pwd)
out=$2
user=trevik-test
for command in xvfb-run openbox xdotool import runuser; do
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
cp -r "$build/bin" "$work/program"
# What a viewer run in place wrote beside itself is not part of an install.
rm -f "$work/program/map.html" "$work/program/LOGO_1.bmp" "$work/program/Tarsel Bendro_config.ini" \
    "$work/program/Tarsel Bendro_string.ini"
chmod -R a-w "$work/program"
"$build/tools/cardgen/cardgen" "$work/card" --minutes 3 --channels 4 >/dev/null
mkdir -p "$work/home/run"
chown -R "$user:" "$work/home"
chmod 700 "$work/home" "$work/home/run"

cat >"$work/inside.sh" <<EOS
#!/bin/bash
openbox >/dev/null 2>&1 & wm=\$!
sleep 1
runuser -u $user -- env DISPLAY=\$DISPLAY HOME=$work/home XDG_RUNTIME_DIR=$work/home/run \
    TREVIK_DRIVES="E=$work/card,FAT32,removable" $work/program/trevik >$out/viewer.log 2>&1 & viewer=\$!
window() { xdotool search --onlyvisible --name '^Tarsel Bendro\$' 2>/dev/null | grep -v "^\$1\\\$" | head -1; }
for i in \$(seq 300); do main=\$(window none); [ -n "\$main" ] && break; sleep 0.1; done
[ -n "\$main" ] || { echo "no main window"; exit 1; }
sleep 3
eval \$(xdotool getwindowgeometry --shell \$main)
# The card button, under the recording list.
xdotool mousemove \$((X + 205)) \$((Y + 454)) click 1
for i in \$(seq 100); do manager=\$(window \$main); [ -n "\$manager" ] && break; sleep 0.1; done
[ -n "\$manager" ] || { echo "no card manager"; exit 1; }
sleep 1
import -window root $out/installed-card-manager.png
eval \$(xdotool getwindowgeometry --shell \$manager)
# OK, left of Cancel at the dialog's bottom right.
xdotool mousemove \$((X + WIDTH - 128)) \$((Y + HEIGHT - 14)) click 1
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
echo "Leaflet beside the pages: $(ls "$work/home/.local/share/Tarsel Bendro/leaflet" | tr '\n' ' ')"
echo "pictures: $out/installed-card-manager.png $out/installed-playing.png"
