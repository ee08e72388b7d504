#!/bin/sh
# The update checker stopped for real: the real program on a virtual display of its own (Xvfb) with
# the openbox window manager, against a loopback server that sends the firmware one byte a second.
# Each download is stopped another way: Escape on the wait window, the wait window's close button,
# the update window's own close button in its title bar, and openbox's close key (Alt+F4) after the
# update window was activated (the keyboard goes back to the wait window, so Alt+F4 closes that); a
# last one is left to the speed floor. xdotool does the user's part, and every close goes through
# the window manager. Checks that the transfer ended within a second of each stop, that a closed
# update window ends the program, and that the card holds what it held before (the old firmware,
# no temporary file). A click on the update window while the wait window is up gives the keyboard
# back to the wait window, where Escape stops the download. With --slow-flush,
# the card is slow to flush (each flush of the card's files and folder takes seconds, through the
# preloaded library): a download is stopped by Escape and by closing the update window while the
# card flushes the whole file (before its rename: stopped, the old firmware stays) and while it
# flushes the folder (after the rename: too late, the window says the new firmware was
# downloaded, and the card holds it). Last, as root, the viewer update is started as the ordinary
# test user whose cache path runs through another user's link, and through a link of its own
# followed by ".." that leads into another user's folder: nothing is saved, and nothing is made
# there.
usage() {
    cat <<'EOF_USAGE'
Usage: tests/updater/real_window_stop.sh [--slow-flush PRELOAD] PROGRAM [PICTURE_FOLDER]
  PROGRAM: the update checker built with the update server "http://update.invalid" (the test build
    target ombrel_test_server); the script's server answers for that name as its http proxy, on a
    port it picks.
  PICTURE_FOLDER: where the pictures of each moment are kept (ImageMagick's import); without it
    they are taken in the temporary folder and go with it.
  --slow-flush PRELOAD: also the stops while the card flushes, with PRELOAD (the test build's
    tests-bin/slow_flush_preload.so) making each flush on the card take 10 seconds (long enough
    for the pictures of a busy machine).
  --help, -h: this text.
Writes nothing outside a temporary folder of its own (and the picture folder when given). Runs as
any user; the other-user cases need root and use the shared ordinary test user (trevik-test, made
with useradd when missing, as the C++ tests make it, and left for them) and "nobody".
Needs: Xvfb, openbox, xdotool, xprop and xwininfo (x11-utils), import (imagemagick), python3, ss
(iproute2); runuser and useradd for the other-user cases.
EOF_USAGE
}
set -eu
preload=
slow_card=
while [ $# -gt 0 ]; do
    case $1 in
    --help | -h)
        usage
        exit 0
        ;;
    --slow-flush)
        [ $# -ge 2 ] || { usage >&2; exit 2; }
        preload=$(realpath "$2")
        [ -f "$preload" ] || { echo "$preload is not a file" >&2; exit 1; }
        shift 2
        ;;
    --)
        shift
        break
        ;;
    -*)
        echo "unknown option: $1" >&2
        usage >&2
        exit 2
        ;;
    *) break ;;
    esac
done
[ $# -ge 1 ] && [ $# -le 2 ] || { usage >&2; exit 2; }
program=$(realpath "$1")
[ -x "$program" ] || { echo "$program is not a program" >&2; exit 1; }
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
. "$source_dir/tests/updater/x_display.sh"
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
end_at_exit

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
# The firmware comes one byte a second, or whole at once while the file "mode" beside the server
# says "whole"; "trickled" counts the bytes of the last trickle sent.
cat >"$work/server.py" <<'EOF'
import http.server, os, sys, threading, time
firmware = bytes(range(256)) * 20  # 5120 bytes
base = "http://update.invalid/update/"
work = os.path.dirname(sys.argv[1])
def mode():
    try:
        with open(os.path.join(work, "mode")) as f:
            return f.read().strip()
    except OSError:
        return "trickle"
def note_trickled(count):
    with open(os.path.join(work, "trickled.new"), "w") as f:
        f.write(str(count))
    os.rename(os.path.join(work, "trickled.new"), os.path.join(work, "trickled"))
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
            if mode() == "whole":
                self.wfile.write(firmware)
                return
            try:
                self.wfile.write(firmware[:10])
                self.wfile.flush()
                note_trickled(0)
                for i in range(10, len(firmware)):  # one byte a second
                    time.sleep(1)
                    self.wfile.write(firmware[i:i + 1])
                    self.wfile.flush()
                    note_trickled(i - 9)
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
python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256)) * 20)" >"$work/new-firmware.bin"
python3 "$work/server.py" "$work/port" &
server=$!
for _ in $(seq 100); do
    [ -s "$work/port" ] && break
    sleep 0.1
done
port=$(cat "$work/port")

start_display "$work"

now() { date +%s.%N; }
ms_since() { python3 -c "import sys; print(round((float(sys.argv[2]) - float(sys.argv[1])) * 1000))" "$1" "$(now)"; }
# The program's connections to the server.
connections() { ss -Htn state established "( dport = :$port )" | wc -l; }
shot() { import -window root "$out/$1"; echo "picture: $out/$1"; }
# The close button at the right end of openbox's title bar (layout NLIMC).
point_at_close_button() { # window
    geometry "$1"
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    right=$(echo "$extents" | cut -d' ' -f2)
    top=$(echo "$extents" | cut -d' ' -f3)
    xdotool mousemove $((X + WIDTH + right - top / 2 - 2)) $((Y - top / 2))
}
press() { # window, key
    timeout 5 xdotool windowactivate --sync "$1" 2>/dev/null || true
    xdotool key "$2"
}
# The trickle has begun: the program is connected and a byte came after the first ten.
trickling() { [ "$(connections)" -ge 1 ] && [ -s "$work/trickled" ] && [ "$(cat "$work/trickled")" -ge 1 ]; }
flush_began() { grep -q "^begin $1 " "$work/flush.log" 2>/dev/null; } # file or folder
flush_ended() { grep -q "^end $1 " "$work/flush.log" 2>/dev/null; }
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
# The window has the keyboard and keeps it for half a second (a click's activation has settled).
settled_on() {
    for _ in $(seq 10); do
        active_is "$1" || return 1
        sleep 0.05
    done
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
        LD_PRELOAD="${slow_card:+$preload}" SLOW_FLUSH_UNDER="${slow_card:+$(realpath "$card")}" \
        SLOW_FLUSH_LOG="$work/flush.log" SLOW_FLUSH_SECONDS=10 \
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
        fail "$1: the card holds other files than before (a temporary or the new firmware)"
}

run_case() { # name, how to stop: escape, close (the wait window's), main-close, main-alt-f4, none
    start_checker ""
    # The firmware group's Update button (98, 156, 60, 14 dialog units).
    click_in "$main" 192 265
    wait=$(find_window "^Update manager$" "$main")
    rm -f "$work/trickled"
    wait_until 30 trickling || fail "$1: no transfer running"
    shot "32-$1-1-downloading.png"
    case $2 in
    escape)
        timeout 5 xdotool windowactivate --sync "$wait" 2>/dev/null || true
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
        # The update window takes the keyboard only for a moment: it goes back to the wait window,
        # so Alt+F4 closes the wait window.
        timeout 5 xdotool windowactivate "$main" 2>/dev/null || true
        wait_until 10 settled_on "$wait" || fail "$1: the keyboard did not go back to the wait window"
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
    main-close)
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

# A click on the update window while the wait window is up: the keyboard goes back to the wait
# window (the update window takes no input then), and Escape, sent to whichever window has the
# keyboard, stops the download.
click_case() {
    start_checker ""
    click_in "$main" 192 265
    wait=$(find_window "^Update manager$" "$main")
    rm -f "$work/trickled"
    wait_until 30 trickling || fail "click-main: no transfer running"
    # A blank place of the update window, below the firmware group, away from the wait window.
    click_in "$main" 30 300
    if wait_until 10 settled_on "$wait"; then
        echo "click-main: after the click the keyboard is on the wait window"
    else
        fail "click-main: after the click the keyboard stays on window $(xdotool getactivewindow)"
    fi
    shot "33-click-main-1-clicked.png"
    xdotool key Escape
    wait_until 20 no_transfer || fail "click-main: Escape after the click did not stop the download"
    box=$(result_box) || fail "click-main: no result box"
    sleep 0.5
    shot "33-click-main-2-result.png"
    press "$box" Return
    end_checker
    check_card click-main
}
no_transfer() { [ "$(connections)" -eq 0 ]; }

# What the card holds, with the contents of the downloaded firmware's file.
card_listing() { (cd "$card" && find . -printf '%p %s\n' | sort && md5sum FW_1020305.bin 2>/dev/null) || true; }

# A download stopped while the slow card flushes it (every flush on the card takes 10 s): the whole
# file came (the bar at 100 %) and its bytes are flushed, or, after its rename, the folder is. A stop
# while the bytes are flushed wins: the card keeps its old firmware and the window says the download
# was stopped. One while the folder is flushed comes too late: the new firmware is in place and the
# window says so (the result box comes also when the window was closed, before it goes).
flush_case() { # name, how (escape, main-close), during (file, folder)
    printf 'old firmware' >"$card/FW_1020305.bin"
    old_card=$(card_listing)
    cp "$work/new-firmware.bin" "$card/FW_1020305.bin"
    new_card=$(card_listing)
    printf 'old firmware' >"$card/FW_1020305.bin"
    echo whole >"$work/mode"
    : >"$work/flush.log"
    slow_card=1
    start_checker ""
    slow_card=
    click_in "$main" 192 265
    wait=$(find_window "^Update manager$" "$main")
    wait_until 60 flush_began "$3" || fail "$1: the card's $3 was not flushed"
    shot "34-$1-1-flushing.png"
    case $2 in
    escape)
        press "$wait" Escape
        ;;
    main-close)
        point_at_close_button "$main"
        xdotool click 1
        ;;
    esac
    echo "$1: stopped while the $3 is flushed ($(date -u +%T))"
    shot "34-$1-2-stopping.png"
    flush_ended "$3" && fail "$1: the flush had ended before the pictures were taken"
    wait_until 30 flush_ended "$3" || fail "$1: the flush did not end"
    # The wait window says what happened for a second after the worker ended.
    shot "34-$1-3-said.png"
    case $2/$3 in
    main-close/file)
        if checker_ended; then
            echo "$1: the program ended without a result box"
            shot "34-$1-4-closed.png"
        else
            fail "$1: the program still runs 10 s after its window was closed"
            end_checker
        fi
        ;;
    *)
        box=$(result_box) || fail "$1: no result box"
        sleep 0.5
        shot "34-$1-4-result.png"
        press "$box" Return
        if [ "$2" = main-close ]; then
            checker_ended || fail "$1: the program still runs after its result box"
        else
            end_checker
        fi
        ;;
    esac
    echo "$1: card after: $(ls -A "$card" | tr '\n' ' ')"
    if [ "$3" = file ]; then
        [ "$(card_listing)" = "$old_card" ] || fail "$1: the card changed, though the stop came before the rename"
        echo "$1: the card holds the old firmware: $(cat "$card/FW_1020305.bin")"
    else
        [ "$(card_listing)" = "$new_card" ] || fail "$1: the card does not hold the new firmware alone"
        echo "$1: the card holds the new firmware ($(wc -c <"$card/FW_1020305.bin") bytes)"
    fi
    rm -f "$card/FW_1020305.bin"
    echo trickle >"$work/mode"
}

home="$work/home"
cache="$home/.cache"
if [ -z "${ONLY_LINK:-}" ]; then
    run_case escape escape
    run_case close close
    run_case main-close main-close
    run_case main-alt-f4 main-alt-f4
    click_case
    if [ -n "$preload" ]; then
        flush_case escape-file escape file
        flush_case escape-folder escape folder
        flush_case close-file main-close file
        flush_case close-folder main-close folder
    else
        echo "the slow card's cases need --slow-flush: not run"
    fi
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
