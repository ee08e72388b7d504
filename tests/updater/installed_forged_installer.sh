#!/bin/sh
# The installed update checker against an installer signed by another user. The build is put in
# place with `cmake --install`, its update checker replaced by the test build of the same program
# whose update server is "http://update.invalid" (PROGRAM below: the program's own main and settings,
# that one setting changed), so that a loopback server of this script can answer for it as the
# program's http proxy. The program folder is one others can write: 0777 (root's, a key shipped),
# a sticky 1777 one of a build that ships no key, and one the other user's group may write (a key
# shipped). The other user (trevik-test-b) puts their own public key there under the key's name
# (replacing the shipped one where there is one), and the server offers a viewer installer signed
# with their private key that, if it ran, would leave a marker file (in the 0777 folder also once
# the window is up). The ordinary test user (trevik-test) starts the installed update checker on a
# display of its own (Xvfb, openbox) and presses the PC viewer's Update button (xdotool): the window
# says "Problem is found with installation file.", nothing is asked, and the marker never appears.
# A first case, the same
# other user's key installed by root in root's own 0755 folder, shows that the same installer and
# server reach the install question when the key is trusted, so the refusals come from the key.
# Then the key is the user's own in a folder closed to others by its mode, but the other user may
# write it through its access list: an entry naming them, one naming their group, or one the key
# inherited from the folder's default list when the user wrote it under umask 002. The other user
# writes their key into it: refused as well. A key of the user's writable by the user's private
# group alone (umask 002, no access list) is still trusted.
usage() {
    cat <<'EOF_USAGE'
Usage: tests/updater/installed_forged_installer.sh CMAKE BUILD_DIR PROGRAM
  CMAKE: the cmake that installs the build; BUILD_DIR: the build to install.
  PROGRAM: the update checker built with the update server "http://update.invalid" (the test build
    target ombrel_test_server); it takes the installed update checker's place.
  --help, -h: this text.
Runs as root (the users trevik-test and trevik-test-b are made with useradd when missing, as the
C++ tests make them). Writes nothing outside a temporary folder of its own.
Needs: Xvfb, openbox, xdotool, xprop and xwininfo (x11-utils), python3, openssl, runuser, useradd,
setfacl (acl).
EOF_USAGE
}
set -eu
case ${1:-} in
--help | -h)
    usage
    exit 0
    ;;
-*)
    echo "unknown option: $1" >&2
    usage >&2
    exit 2
    ;;
esac
[ $# -eq 3 ] || { usage >&2; exit 2; }
cmake=$1
build=$(realpath "$2")
program=$(realpath "$3")
. "$(cd "$(dirname "$0")" && pwd)/x_display.sh"
[ -x "$program" ] || { echo "$program is not a program" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "another user's key and files need root" >&2; exit 1; }
for command in Xvfb openbox xdotool xprop xwininfo python3 openssl runuser setfacl; do
    command -v "$command" >/dev/null 2>&1 || { echo "$command is needed" >&2; exit 1; }
done
user=trevik-test
other=trevik-test-b
for name in "$user" "$other"; do
    id "$name" >/dev/null 2>&1 ||
        useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$name" ||
        id "$name" >/dev/null 2>&1
done
other_group=$(id -gn "$other")

work=$(mktemp -d /tmp/ombrel-installed-XXXXXX)
chmod 755 "$work"
end_at_exit

# The other user's key pair, made by them in a folder of their own.
mkdir "$work/other"
chown "$other" "$work/other"
chmod 700 "$work/other"
runuser -u "$other" -- openssl genpkey -algorithm ed25519 -out "$work/other/own.key" 2>/dev/null
runuser -u "$other" -- openssl pkey -in "$work/other/own.key" -pubout -out "$work/other/own.pem"
# The publisher's key pair: the key a build ships.
openssl genpkey -algorithm ed25519 -out "$work/publisher.key" 2>/dev/null
openssl pkey -in "$work/publisher.key" -pubout -out "$work/publisher.pem"

# The installer: it leaves a marker when it runs, in a folder anyone may write.
mkdir "$work/ran"
chmod 1777 "$work/ran"
marker="$work/ran/installer-ran"
mkdir "$work/serve"
printf '#!/bin/sh\necho ran >"%s"\n' "$marker" >"$work/serve/setup.run"
runuser -u "$other" -- openssl pkeyutl -sign -rawin -inkey "$work/other/own.key" \
    -in "$work/serve/setup.run" -out "$work/other/setup.run.sig"
cp "$work/other/setup.run.sig" "$work/serve/setup.run.sig"
chmod -R a+rX "$work/serve"

# The server: loopback only, on a port the system picks, ends by itself after ten minutes. The
# program reaches it as its proxy, so it answers for any host name.
cat >"$work/server.py" <<'EOF'
import http.server, os, sys, threading
serve = sys.argv[2]
base = "http://update.invalid/update/client/tarsel_bendro_eng/"
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def send_bytes(self, body):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        with open(os.path.join(serve, "setup.run"), "rb") as f:
            installer = f.read()
        if self.path.endswith("client/tarsel_bendro_eng/update.txt"):
            self.send_bytes(("version=1001\r\npath=%ssetup.run\r\nsize=%d\r\nend\r\n"
                             % (base, len(installer))).encode())
        elif self.path.endswith("client/tarsel_bendro_eng/setup.run"):
            self.send_bytes(installer)
        elif self.path.endswith("client/tarsel_bendro_eng/setup.run.sig"):
            with open(os.path.join(serve, "setup.run.sig"), "rb") as f:
                self.send_bytes(f.read())
        else:
            self.send_error(404)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(sys.argv[1] + ".new", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".new", sys.argv[1])
threading.Timer(600, server.shutdown).start()
server.serve_forever()
EOF
python3 "$work/server.py" "$work/port" "$work/serve" &
server=$!
for _ in $(seq 100); do
    [ -s "$work/port" ] && break
    sleep 0.1
done
port=$(cat "$work/port")

start_display "$work"
boxes() { grep '^message_box: ' "$log" 2>/dev/null || true; }
a_box_shown() { [ -n "$(boxes)" ]; }

key_name="Tarsel Bendro_update_key.pem"
# As the other user: their key under the key's name in prefix, by a rename over whatever was there.
plant_key() {
    runuser -u "$other" -- sh -c 'cp "$0" "$1/.planted" && chmod 644 "$1/.planted" && mv -f "$1/.planted" "$1/$2"' \
        "$work/other/own.pem" "$prefix" "$key_name" || { fail "$name: the other user could not plant their key"; return 1; }
    [ "$(stat -c %U "$prefix/$key_name")" = "$other" ] || fail "$name: the key is not the other user's"
}
# As the other user: their key written into the key file as it stands (its access list lets them).
write_key() {
    runuser -u "$other" -- sh -c 'cat >"$0"' "$prefix/$key_name" <"$work/other/own.pem" ||
        { fail "$name: the other user could not write the key"; return 1; }
    cmp -s "$work/other/own.pem" "$prefix/$key_name" || fail "$name: the key is not the other user's"
}
# name, folder mode (0755, 0777, 1777, group, or the user's key with an access list: acl-user,
# acl-group, acl-default; own-group: the user's key writable by the user's private group), key
# installed by root (none, publisher, other's), when the other user puts their key in its place
# (before the start, while the window is up, written into the file before the start, or none), what
# the window shows (refused or asked).
run_case() {
    name=$1 mode=$2 shipped=$3 plant=$4 expected=$5
    prefix="$work/$name/program"
    mkdir -p "$work/$name"
    chmod 755 "$work/$name"
    (umask 022 && "$cmake" --install "$build" --prefix "$prefix" >"$work/$name/install.log") ||
        { cat "$work/$name/install.log"; fail "$name: not installed"; return; }
    cp "$program" "$prefix/Tarsel_Bendro_update"
    chmod 755 "$prefix/Tarsel_Bendro_update"
    rm -f "$prefix/$key_name"
    case $shipped in
    publisher) install -m 644 "$work/publisher.pem" "$prefix/$key_name" ;;
    other) install -m 644 "$work/other/own.pem" "$prefix/$key_name" ;;
    esac
    case $mode in
    group)
        chgrp "$other_group" "$prefix"
        chmod 775 "$prefix"
        ;;
    acl-user | acl-group | own-group)
        chmod 755 "$prefix"
        chown "$user:" "$prefix/$key_name"
        case $mode in
        acl-user) setfacl -m "u:$other:rw" "$prefix/$key_name" ;;
        acl-group) setfacl -m "g:$other_group:rw" "$prefix/$key_name" ;;
        own-group) chmod 664 "$prefix/$key_name" ;;
        esac
        ;;
    acl-default)
        # The user's own copy; the user writes the key in it under umask 002.
        chown "$user:" "$prefix"
        chmod 755 "$prefix"
        setfacl -d -m "u:$other:rwx" "$prefix"
        rm -f "$prefix/$key_name"
        runuser -u "$user" -- sh -c 'umask 002 && cat >"$0"' "$prefix/$key_name" <"$work/publisher.pem"
        ;;
    *) chmod "$mode" "$prefix" ;;
    esac
    case $plant in
    before) plant_key || return ;;
    write) write_key || return ;;
    esac

    home="$work/$name/home"
    mkdir -p "$home" "$work/$name/run"
    chown "$user" "$home" "$work/$name/run"
    chmod 700 "$home" "$work/$name/run"
    log="$home/test.log"
    rm -f "$marker"
    runuser -u "$user" -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DISPLAY="$DISPLAY" \
        HOME="$home" XDG_RUNTIME_DIR="$work/$name/run" QT_QPA_PLATFORM=xcb \
        http_proxy="http://127.0.0.1:$port" TREVIK_TEST_LOG="$log" \
        "$prefix/Tarsel_Bendro_update" "$(printf 'v=1000\n')" >"$work/$name/checker.out" 2>&1 &
    app=$!
    main=$(find_window "^Update manager$") || { cat "$work/$name/checker.out"; fail "$name: no window"; return; }
    if [ "$plant" = running ]; then
        plant_key || return
    fi
    # The viewer group's Update button (98, 50, 60, 14 dialog units).
    click_in "$main" 192 92
    wait_until 60 a_box_shown || fail "$name: the window said nothing"
    printf '%s: %s\n' "$name" "$(grep "^installers' key: " "$log" || true)"
    printf '%s: %s\n' "$name" "$(boxes)"
    case $expected in
    refused)
        [ "$(boxes | wc -l)" -eq 1 ] || fail "$name: more than one box"
        boxes | grep -q '^message_box: Problem is found with installation file\.' ||
            fail "$name: not refused with the installation-file message"
        grep -q "^installers' key: none: " "$log" || fail "$name: a key was taken"
        ;;
    asked)
        boxes | grep -q '^message_box: The latest PC viewer has been downloaded\..*|' ||
            fail "$name: the install question was not asked"
        ;;
    esac
    # The question waits for its user, so the program is ended here without an answer.
    pid=$(sed -n 's/^update checker pid: //p' "$log" | head -n 1)
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    app=
    [ ! -e "$marker" ] || fail "$name: the installer ran"
}

run_case trusted-key-in-roots-folder 755 other none asked
run_case open-to-all 777 publisher before refused
run_case open-to-all-planted-while-the-window-is-up 777 publisher running refused
run_case sticky-open-to-all-no-key-shipped 1777 none before refused
run_case group-writable group publisher before refused
run_case key-of-the-users-private-group own-group other none asked
run_case key-another-user-named-in-its-access-list acl-user publisher write refused
run_case key-another-users-group-named-in-its-access-list acl-group publisher write refused
run_case key-inherited-from-the-folders-default-list acl-default publisher write refused
[ "$failed" -eq 0 ] && echo "the forged installer never ran; every case as expected"
exit $failed
