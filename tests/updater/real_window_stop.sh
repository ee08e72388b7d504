#!/bin/sh
# The update checker stopped for real: the real program on a virtual display of its own (Xvfb) with
# the openbox window manager, against a loopback server that sends the firmware one byte a second.
# Each download is stopped another way: Escape on the wait window, the wait window's close button,
# the update window's own close button in its title bar, and openbox's close key (Alt+F4) on the
# update window; a last one is left to the speed floor. xdotool does the user's part, and every
# close goes through the window manager. Checks that the transfer ended within a second of each
# stop, that a closed update window ends the program, and that the card holds what it held before
# (the old firmware, no temporary file). Last, as root, the viewer update is started as the ordinary
# test user whose cache path runs through another user's link, and through a link of its own
# followed by ".." that leads into another user's folder: nothing is saved, and nothing is made
# there.
#
# Usage: tests/updater/real_window_stop.sh PROGRAM [PICTURE_FOLDER]
#   PROGRAM: the update checker built with the update server "http://update.invalid" (the test build
#     target ombrel_test_server); the script's server answers for that name as its http proxy, on a
#     port it picks.
#   PICTURE_FOLDER: where the pictures of each moment are kept (ImageMagick's import); without it
#     they are taken in the temporary folder and go with it.
# Writes nothing outside a temporary folder of its own (and the picture folder when given). Runs as
# any user; the other-user cases need root and use the shared ordinary test user (trevik-test, made
# with useradd when missing, as the C++ tests make it, and left for them) and "nobody".
# Needs: Xvfb, openbox, xdotool, xprop and xwininfo (x11-utils), import (imagemagick), python3, ss
# (iproute2); runuser and useradd for the other-user cases.
set -eu
program=$(realpath "${1:?program}")
[ -x "$program" ] || { echo "$program is not a program" >&2; exit 1; }
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
for command in Xvfb openbox xdotool xprop xwininfo import python3 ss; do
    command -v "$command" >/dev/null 2>&1 || { echo "$command is needed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/ombrel-real-XXXXXX)
chmod 755 "$work"
if [ -n "${2:-}" ]; then
    mkdir -p "$2"
    out=$(cd "$2" && pwd)
else
    out="$work/pictures"
    mkdir "$out"
fi
cleanup() {
    [ -n "${app:-}" ] && kill "$app" 2>/dev/null || true
    [ -n "${server:-}" ] && kill "$server" 2>/dev/null || true
    [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

# The program folder, in the temporary folder: the program and the language file beside it.
mkdir -p "$work/program"
cp "$program" "$work/program/Tarsel_Bendro_update"
cp "$source_dir/viewer/res/Tarsel Bendro_string.ini" "$work/program/"
chmod -R a+rX "$work/program"
exe="$work/program/Tarsel_Bendro_update"
card="$work/card"
mkdir -p "$card/setup" "$work/home" "$work/wm"
printf '[SYSTEM]\nVERSION = 1020304\n' >"$card/setup/setup.ini"
printf 'old firmware' >"$card/FW.bin"
chmod -R a+rX "$card"
card_before=$(cd "$card" && find . -printf '%p %s\n' | sort)

# The server: loopback only, on a port the system picks, ends by itself after five minutes. The
# program reaches it as its proxy, so it answers for any host name.
cat >"$work/server.py" <<'EOF'
import http.server, sys, threading, time
firmware = bytes(range(256)) * 20  # 5120 bytes
base = "http://update.invalid/update/"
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
        elif self.path.endswith("client/tarsel_bendro_eng/setup.run"):
            self.send_text("#!/bin/sh\n")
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
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(sys.argv[1] + ".new", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(sys.argv[1] + ".new", sys.argv[1])
threading.Timer(300, server.shutdown).start()
server.serve_forever()
EOF
python3 "$work/server.py" "$work/port" &
server=$!
for _ in $(seq 100); do
    [ -s "$work/port" ] && break
    sleep 0.1
done
port=$(cat "$work/port")

# A display of its own: Xvfb picks a free number and writes it.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
DISPLAY=:$(cat "$work/display")
export DISPLAY
HOME="$work/wm" XDG_CONFIG_HOME="$work/wm" XDG_CACHE_HOME="$work/wm" openbox >/dev/null 2>&1 &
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
# The close button at the right end of openbox's title bar (layout NLIMC).
point_at_close_button() { # window
    geometry "$1"
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    right=$(echo "$extents" | cut -d' ' -f2)
    top=$(echo "$extents" | cut -d' ' -f3)
    xdotool mousemove $((X + WIDTH + right - top / 2 - 2)) $((Y - top / 2))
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
    # A run-time folder of the user's own in the temporary folder, so that Qt makes none elsewhere.
    runtime="$work/run-${1:-$(id -un)}"
    mkdir -p "$runtime"
    [ -z "$1" ] || chown "$1" "$runtime"
    chmod 700 "$runtime"
    if [ -n "$1" ]; then
        set -- /usr/sbin/runuser -u "$1" -- env DISPLAY="$DISPLAY"
    else
        set -- env
    fi
    "$@" HOME="$home" XDG_CACHE_HOME="$cache" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_RUNTIME_DIR="$runtime" \
        QT_QPA_PLATFORM=xcb http_proxy="http://127.0.0.1:$port" no_proxy= NO_PROXY= \
        TREVIK_DRIVES="E=$card,FAT32,removable" "$exe" "$(printf 'v=1000\ndr=E\n')" >"$work/checker.log" 2>&1 &
    app=$!
    main=$(find_window "^Update manager$") || { cat "$work/checker.log" >&2; exit 1; }
}
# Waits up to 10 s for the program to end by itself; false when it did not.
checker_ended() {
    for _ in $(seq 100); do
        kill -0 "$app" 2>/dev/null || { wait "$app" 2>/dev/null || true; app=; return 0; }
        sleep 0.1
    done
    return 1
}
end_checker() {
    press "$main" Escape
    checker_ended || { kill "$app" 2>/dev/null || true; app=; }
}
result_box() { find_window "^Tarsel Bendro$"; }
check_card() { # case name
    echo "$1: card after: $(ls -A "$card" | tr '\n' ' ')"
    [ "$(cat "$card/FW.bin")" = "old firmware" ] || fail "$1: the card's firmware changed"
    [ "$(cd "$card" && find . -printf '%p %s\n' | sort)" = "$card_before" ] ||
        fail "$1: the card holds other files than before (a .part or the new firmware)"
}

run_case() { # name, how to stop: escape, close (the wait window's), main-close, main-alt-f4, none
    start_checker ""
    # The firmware group's Update button (98, 156, 60, 14 dialog units).
    click_in "$main" 192 265
    wait=$(find_window "^Update manager$" "$main")
    sleep 3 # a few bytes have trickled in
    shot "32-$1-1-downloading.png"
    [ "$(connections)" -ge 1 ] || fail "$1: no transfer running"
    case $2 in
    escape)
        xdotool windowactivate "$wait" 2>/dev/null || true
        sleep 0.2
        start=$(now)
        xdotool key Escape
        ;;
    close)
        point_at_close_button "$wait"
        start=$(now)
        xdotool click 1
        ;;
    main-close)
        point_at_close_button "$main"
        start=$(now)
        xdotool click 1
        ;;
    main-alt-f4)
        timeout 5 xdotool windowactivate --sync "$main" 2>/dev/null || true
        sleep 0.2
        start=$(now)
        xdotool key alt+F4
        ;;
    none)
        start=$(now)
        ;;
    esac
    # import needs most of a second before it takes the picture: started at once, it catches the
    # wait window in the second it stays after the transfer ended.
    if [ "$2" != none ]; then
        import -window root "$out/32-$1-2-stopped.png" &
        picture=$!
    fi
    # The speed floor takes its 30 s; a stop that does not work is given 20 s.
    limit=$(if [ "$2" = none ]; then echo 120; else echo 20; fi)
    while [ "$(connections)" -ge 1 ] && [ "$(ms_since "$start")" -lt $((limit * 1000)) ]; do sleep 0.01; done
    ended=$(ms_since "$start")
    said=$2
    [ "$2" != none ] || said="start of the trickle (no stop: the speed floor)"
    if [ "$(connections)" -ge 1 ]; then
        echo "$1: the transfer still ran $ended ms after the $said ($(date -u +%T))"
    else
        echo "$1: the transfer ended $ended ms after the $said ($(date -u +%T))"
    fi
    if [ "$2" != none ]; then
        [ "$ended" -le 1000 ] || fail "$1: the transfer went on for $ended ms after the $2"
        wait "$picture"
        echo "picture: $out/32-$1-2-stopped.png"
    fi
    case $2 in
    main-close | main-alt-f4)
        # The update window closes once the wait window has said the download stopped.
        if checker_ended; then
            echo "$1: the program ended $(ms_since "$start") ms after the $2"
        else
            fail "$1: the program still runs 10 s after its window was closed"
            end_checker
        fi
        shot "32-$1-3-closed.png"
        ;;
    *)
        box=$(result_box) || fail "$1: no result box"
        sleep 0.5
        shot "32-$1-3-result.png"
        press "$box" Return
        end_checker
        ;;
    esac
    check_card "$1"
}

home="$work/home"
cache="$home/.cache"
if [ -z "${ONLY_LINK:-}" ]; then
    run_case escape escape
    run_case close close
    run_case main-close main-close
    run_case main-alt-f4 main-alt-f4
    [ -n "${SKIP_STALL:-}" ] || run_case stalled none
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "the other-user cases need root: not run"
    exit $failed
fi
# The shared ordinary test user is A; "nobody" is the other user B.
user=trevik-test
id "$user" >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" ||
    id "$user" >/dev/null 2>&1
mkdir -p "$work/home-a/.cache" "$work/shared" "$work/home-a/.local/share/Tarsel Bendro" "$work/open-b/sub/deeper"
# The program folder is not A's to write: the texts lie in A's data folder, where the viewer puts them.
cp "$source_dir/viewer/res/Tarsel Bendro_string.ini" "$work/home-a/.local/share/Tarsel Bendro/"
chown -R "$user" "$work/home-a"
chmod 700 "$work/home-a"
chmod 1777 "$work/shared"
# B's link in a shared sticky folder, leading to A's own cache.
ln -s "$work/home-a/.cache" "$work/shared/cache"
chown -h nobody "$work/shared/cache"
# B's folder, which anyone may write in, and A's folders inside it; A's own link leads into them:
# "lnk/.." is A's folder "sub" inside B's, which B may move away and replace at any time.
chown nobody "$work/open-b"
chmod 777 "$work/open-b"
chown -R "$user" "$work/open-b/sub"
chmod -R 700 "$work/open-b/sub"
ln -s "$work/open-b/sub/deeper" "$work/home-a/lnk"
chown -h "$user" "$work/home-a/lnk"
home="$work/home-a"

link_case() { # name, cache path
    cache=$2
    start_checker "$user"
    # The viewer group's Update button (98, 50, 60, 14 dialog units).
    click_in "$main" 192 92
    box=$(result_box) || fail "$1: no result box"
    sleep 0.5
    shot "32-$1.png"
    press "$box" Return
    end_checker
    echo "$1 (XDG_CACHE_HOME=$cache): $(cat "$work/checker.log")"
    grep -q "download folder: .* another user" "$work/checker.log" || fail "$1: the folder was not refused"
    echo "$1: made in A's cache: $(ls -A "$work/home-a/.cache" | tr '\n' ' ')"
    echo "$1: made in B's folder: $(cd "$work/open-b" && find . -mindepth 1 | tr '\n' ' ')"
    [ -z "$(ls -A "$work/home-a/.cache")" ] || fail "$1: something was made in A's cache"
    [ "$(cd "$work/open-b" && find . -mindepth 1 | sort | tr '\n' ' ')" = "./sub ./sub/deeper " ] ||
        fail "$1: something was made in B's folder"
    [ ! -e "$work/home-a/Tarsel Bendro" ] || fail "$1: something was made beside A's link"
}
link_case link-of-another-user "$work/shared/cache"
link_case own-link-then-up "$work/home-a/lnk/.."
exit $failed
