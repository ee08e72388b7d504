# A display of the tests' own and the user's part on it, sourced by the scripts that run the real
# update checker (real_window_stop.sh, installed_forged_installer.sh). Needs Xvfb, openbox, xdotool,
# xprop and xwininfo.

# Xvfb on a display number it picks, with openbox managing it; WORK holds its files. Sets and
# exports DISPLAY, and sets xvfb and wm to their pids for the caller to end. Exits when openbox does
# not start.
start_display() { # work
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$1/display" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do
        [ -s "$1/display" ] && break
        sleep 0.1
    done
    DISPLAY=:$(cat "$1/display")
    export DISPLAY
    mkdir -p "$1/wm"
    HOME="$1/wm" XDG_CONFIG_HOME="$1/wm" XDG_CACHE_HOME="$1/wm" openbox >/dev/null 2>&1 &
    wm=$!
    # openbox manages the display once it has named itself on the root window.
    for _ in $(seq 200); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.1
    done
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || { echo "openbox did not start" >&2; exit 1; }
}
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
# Waits up to $1 seconds for a condition (a command); false when it did not come.
wait_until() { # seconds, command...
    limit=$1
    shift
    for _ in $(seq $((limit * 20))); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}
# Ends the update checker (app), its server, openbox and Xvfb, and removes WORK (work), however the
# script ends; fail notes a failed check for the script's exit code.
end_at_exit() {
    trap cleanup EXIT INT TERM
    failed=0
}
cleanup() {
    [ -n "${app:-}" ] && kill "$app" 2>/dev/null || true
    [ -n "${server:-}" ] && kill "$server" 2>/dev/null || true
    [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
fail() {
    echo "FAILED: $*"
    failed=1
}
