#!/bin/sh
# The update checker's wait window stopped for real: the real program on a virtual display (Xvfb)
# with the openbox window manager, against a loopback server that sends the firmware one byte a
# second. Escape is pressed on the wait window, then its close button is clicked, then a third
# download is left to the speed floor; xdotool does the user's part and ImageMagick's import takes a
# picture of each moment. Prints how long the transfer went on after each stop and what was left on
# the card. Last, the viewer update is started as an ordinary user (made with useradd, entered with
# runuser) whose cache path runs through another user's link.
#
# Usage: tests/updater/real_window_stop.sh BUILD_FOLDER OUTPUT_FOLDER
#   BUILD_FOLDER: a build whose update server is the loopback one, e.g.
#     cmake -S . -B build-real -G Ninja -DTREVIK_UPDATE_SERVER=http://127.0.0.1:48080
#     cmake --build build-real --target ombrel
# Needs: Xvfb, openbox, xdotool, xprop and xwininfo (x11-utils), import (imagemagick), python3, ss (iproute2).
set -eu
build=$(cd "${1:?build folder}" && pwd)
out=${2:?output folder}
mkdir -p "$out"
out=$(cd "$out" && pwd)
port=$(sed -n 's/^TREVIK_UPDATE_SERVER:STRING=http:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$build/CMakeCache.txt")
[ -n "$port" ] || { echo "$build is not built for a loopback update server" >&2; exit 1; }
exe="$build/bin/Tarsel_Bendro_update"
[ -x "$exe" ] || { echo "build $exe first" >&2; exit 1; }
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
for command in Xvfb openbox xdotool xprop xwininfo import python3 ss; do
    command -v "$command" >/dev/null 2>&1 || { echo "$command is needed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/ombrel-real-XXXXXX)
chmod 755 "$work"
cleanup() {
    [ -n "${app:-}" ] && kill "$app" 2>/dev/null || true
    [ -n "${server:-}" ] && kill "$server" 2>/dev/null || true
    [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The program folder: the language file beside the program.
cp "$source_dir/viewer/res/Tarsel Bendro_string.ini" "$build/bin/"
card="$work/card"
mkdir -p "$card/setup" "$work/home"
printf '[SYSTEM]\nVERSION = 1020304\n' >"$card/setup/setup.ini"
printf 'old firmware' >"$card/FW.bin"

# The server: loopback only, ends by itself after five minutes.
cat >"$work/server.py" <<'EOF'
import http.server, sys, threading, time
port = int(sys.argv[1])
base = "http://127.0.0.1:%d/update/" % port
firmware = bytes(range(256)) * 20  # 5120 bytes
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def send_text(self, text):
        body = text.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        if self.path.endswith("firmware/tarsel_bendro_eng/update.txt"):
            self.send_text("version=1020305\r\npath=%sfirmware/tarsel_bendro_eng/FW_1020305.bin\r\nsize=%d\r\nend\r\n"
                           % (base, len(firmware)))
        elif self.path.endswith("client/tarsel_bendro_eng/update.txt"):
            self.send_text("version=1001\r\npath=%sclient/tarsel_bendro_eng/setup.run\r\nsize=10\r\nend\r\n" % base)
        elif self.path.endswith("FW_1020305.bin"):
            self.send_response(200)
            self.send_header("Content-Length", str(len(firmware)))
            self.end_headers()
            try:
                self.wfile.write(firmware[:10])
                self.wfile.flush()
                for i in range(10, len(firmware)):  # one byte a second
                    time.sleep(1)
                    self.wfile.write(firmware[i:i + 1])
                    self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                pass
        else:
            self.send_error(404)
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
server.daemon_threads = True
threading.Timer(300, server.shutdown).start()
server.serve_forever()
EOF
python3 "$work/server.py" "$port" &
server=$!
for _ in $(seq 100); do
    [ "$(ss -Htln "( sport = :$port )" | wc -l)" -ge 1 ] && break
    sleep 0.1
done

display=:97
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
sleep 1
openbox >/dev/null 2>&1 &
wm=$!
sleep 1

now() { date +%s.%N; }
ms_since() { python3 -c "import sys; print(round((float(sys.argv[2]) - float(sys.argv[1])) * 1000))" "$1" "$(now)"; }
# The program's connections to the server.
connections() { ss -Htn state established "( dport = :$port )" | wc -l; }
shot() { import -window root "$out/$1"; echo "picture: $out/$1"; }
geometry() { # window -> X Y WIDTH HEIGHT of its inside, on the screen
    info=$(xwininfo -id "$1")
    X=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
    Y=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
    WIDTH=$(echo "$info" | sed -n 's/.*Width: *//p')
    HEIGHT=$(echo "$info" | sed -n 's/.*Height: *//p')
}
click_in() { # window, x, y (inside the window)
    geometry "$1"
    xdotool mousemove $((X + $2)) $((Y + $3)) click 1
}
find_window() { # name pattern, window to leave out: waits up to 20 s
    for _ in $(seq 200); do
        for w in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
            [ "$w" != "${2:-}" ] && echo "$w" && return 0
        done
        sleep 0.1
    done
    echo "no window $1" >&2
    return 1
}
press() { # window, key
    xdotool windowactivate "$1" 2>/dev/null || true
    sleep 0.2
    xdotool key "$2"
}
start_checker() { # as user (or "")
    if [ -n "$1" ]; then
        set -- /usr/sbin/runuser -u "$1" -- env DISPLAY="$DISPLAY"
    else
        set -- env
    fi
    "$@" HOME="$home" XDG_CACHE_HOME="$cache" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        TREVIK_DRIVES="E=$card,FAT32,removable" "$exe" "$(printf 'v=1000\ndr=E\n')" >"$work/checker.log" 2>&1 &
    app=$!
    main=$(find_window "^Update manager$") || { cat "$work/checker.log" >&2; exit 1; }
}
end_checker() {
    press "$main" Escape
    for _ in $(seq 100); do
        kill -0 "$app" 2>/dev/null || break
        sleep 0.1
    done
    kill "$app" 2>/dev/null || true
    app=
}
result_box() { find_window "^Tarsel Bendro$"; }
card_listing() { echo "card after: $(ls -A "$card" | tr '\n' ' ')"; }

run_case() { # name, how to stop (escape, close, none)
    start_checker ""
    # The firmware group's Update button (98, 156, 60, 14 dialog units).
    click_in "$main" 192 265
    wait=$(find_window "^Update manager$" "$main")
    sleep 3 # a few bytes have trickled in
    shot "27-$1-1-downloading.png"
    [ "$(connections)" -ge 1 ] || echo "no transfer running?"
    case $2 in
    escape)
        xdotool windowactivate "$wait" 2>/dev/null || true
        sleep 0.2
        start=$(now)
        xdotool key Escape
        ;;
    close)
        # The close button at the right end of openbox's title bar.
        geometry "$wait"
        extents=$(xprop -id "$wait" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
        right=$(echo "$extents" | cut -d' ' -f2)
        top=$(echo "$extents" | cut -d' ' -f3)
        xdotool mousemove $((X + WIDTH + right - top / 2 - 2)) $((Y - top / 2))
        start=$(now)
        xdotool click 1
        ;;
    none)
        start=$(now)
        ;;
    esac
    # import needs most of a second before it takes the picture: started at once, it catches the
    # wait window in the second it stays after the transfer ended.
    if [ "$2" != none ]; then
        import -window root "$out/27-$1-2-stopped.png" &
        picture=$!
    fi
    while [ "$(connections)" -ge 1 ]; do sleep 0.01; done
    echo "$1: the transfer ended $(ms_since "$start") ms after the $2 ($(date -u +%T))"
    if [ "$2" != none ]; then
        wait "$picture"
        echo "picture: $out/27-$1-2-stopped.png"
    fi
    box=$(result_box)
    sleep 0.5
    shot "27-$1-3-result.png"
    press "$box" Return
    card_listing
    end_checker
}

home="$work/home"
cache="$home/.cache"
if [ -z "${ONLY_LINK:-}" ]; then
    run_case escape escape
    run_case close close
    run_case stalled none
fi

# Another user's link in the cache path: as user A, XDG_CACHE_HOME runs through a link that user B
# owns in a shared sticky folder and that leads to A's own cache.
for user in trevik-test-a trevik-test-b; do
    id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
done
mkdir -p "$work/home-a/.cache" "$work/shared" "$work/home-a/.local/share/Tarsel Bendro"
# The program folder is not A's to write: the texts lie in A's data folder, where the viewer puts them.
cp "$source_dir/viewer/res/Tarsel Bendro_string.ini" "$work/home-a/.local/share/Tarsel Bendro/"
chown -R trevik-test-a "$work/home-a"
chmod 700 "$work/home-a"
chmod 1777 "$work/shared"
ln -s "$work/home-a/.cache" "$work/shared/cache"
chown -h trevik-test-b "$work/shared/cache"
chmod -R a+rX "$build/bin" "$work/card" 2>/dev/null || true
home="$work/home-a"
cache="$work/shared/cache"
start_checker trevik-test-a
# The viewer group's Update button (98, 50, 60, 14 dialog units).
click_in "$main" 192 92
box=$(result_box)
sleep 0.5
shot "27-link-of-another-user.png"
press "$box" Return
echo "as trevik-test-a: $(cat "$work/checker.log")"
echo "made in A's cache through the link: $(ls -A "$work/home-a/.cache" | tr '\n' ' ')"
end_checker
