/*
 * Runs the real disk service for tests and tears it down again. `RealUDisks::start` takes the
 * cross-program `FixtureLock`, clears what a killed run left under the `/tmp` prefix, and installs
 * a fusefat mount helper when the kernel lacks vfat. Unless the machine's system bus already has
 * the service, it then starts a private dbus-daemon, polkitd and udisksd as `Daemon` children,
 * plus udevd if udev does not answer. `attach` puts an image on a loop device, makes it writable,
 * has udev announce it and waits until the service resolves it. `LoopDevice`, `Daemon` and
 * `RealUDisks` destructors undo these steps, and the `RealUDisks` destructor restores the bus
 * address variable.
 */
#include "real_udisks_fixture.h"

#include "platform/drives/drive_table.h"

#include "child_process.h"
#include "tests/support/as_ordinary_user.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QVariantMap>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, copied by `Daemon::start` into each child's environment.
extern char** environ;

namespace card_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUDisks = "org.freedesktop.UDisks2";
constexpr const char* kPolkit = "org.freedesktop.PolicyKit1";
constexpr const char* kFolderPrefix = "trevik-real-udisks-";
// Name of the private-bus connection that `bus()` reuses on every call and that `~RealUDisks`
// disconnects.
constexpr const char* kConnection = "trevik-real-udisks-fixture";
// The second line of the FAT mount helper: a helper without it is not the fixture's, and stays.
constexpr const char* kHelperMark = "# trevik-real-udisks fixture: FAT mount helper";

// Returns the first path this process may execute, or an empty path when none is, which `start`
// treats as the tool not being installed.
fs::path first_existing(std::initializer_list<const char*> paths) {
    for (const char* p : paths)
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

// Runs argv and returns its exit code. When output is given it is overwritten with the program's
// lines joined by newlines, so it ends up empty when the program printed nothing.
int run(const std::vector<std::string>& argv, std::string* output = nullptr) {
    std::vector<std::string> lines;
    const int rc = card::run_program(argv, &lines, nullptr);
    if (output) {
        output->clear();
        for (const std::string& l : lines)
            *output += (output->empty() ? "" : "\n") + l;
    }
    return rc;
}

// Whether the running kernel mounts vfat itself (then mount(8) needs no helper).
bool kernel_has_vfat() {
    // Matches "vfat" only as the last whole word of a line: "\tvfat" counts because the character
    // before it is whitespace, while a line ending in "xvfat" does not.
    std::ifstream list("/proc/filesystems");
    for (std::string line; std::getline(list, line);)
        if (line.size() >= 4 && line.compare(line.size() - 4, 4, "vfat") == 0 &&
            (line.size() == 4 || std::isspace(static_cast<unsigned char>(line[line.size() - 5]))))
            return true;
    return false;
}

// The folders the device is mounted on, last mounted first.
std::vector<std::string> mount_points_of(const std::string& device) {
    // Inserting at the front reverses the table's order, so a mount listed later is unmounted
    // before the ones under it.
    std::vector<std::string> points;
    for (const plat::MountEntry& mount : plat::read_mount_table())
        if (mount.source == device)
            points.insert(points.begin(), mount.mount_point);
    return points;
}

// Unmounts every mount of the device (a card the service mounted through the FAT helper, which a
// failed test left mounted), so that its loop device can go.
void unmount_everywhere(const std::string& device) {
    // A lazy unmount detaches the mount even while files on it are open. Failures are ignored, and
    // the loop device's detach later reports nothing either.
    for (const std::string& point : mount_points_of(device))
        run({card::find_program("umount").string(), "-l", point});
}

// Whether the file at p is the fixture's FAT mount helper.
bool is_our_helper(const fs::path& p) {
    // A file that is missing, has fewer than two lines, or carries another second line is not
    // treated as the fixture's helper.
    std::ifstream in(p);
    std::string first, second;
    return std::getline(in, first) && std::getline(in, second) && second == kHelperMark;
}

void remove_fat_mount_helper() {
    std::error_code ec;
    // A helper some other package installed is left in place.
    if (is_our_helper(kFatMountHelperPath))
        fs::remove(kFatMountHelperPath, ec);
}

bool install_fat_mount_helper(const fs::path& fusefat, std::string* why) {
    const fs::path target = kFatMountHelperPath;
    std::error_code ec;
    // `symlink_status` makes a dangling link count as present too, so a foreign link is never
    // overwritten.
    if (fs::exists(fs::symlink_status(target, ec)) && !is_our_helper(target)) {
        *why = target.string() + " is there already and is not the fixture's: FAT cards cannot be mounted "
                                 "through fusefat";
        return false;
    }
    // Written beside the target and renamed over it, so mount(8) never runs a half-written helper.
    const fs::path temporary = target.string() + ".trevik-new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << fat_mount_helper_script(fusefat);
        out.close();
        // Checked after `close` because buffered bytes are only written, and can only fail, at
        // that point.
        if (!out) {
            *why = "cannot write " + temporary.string();
            return false;
        }
    }
    // Mode 0755 so mount(8) can execute the helper; a failure here is ignored and shows up later
    // at mount time.
    fs::permissions(temporary,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
    fs::rename(temporary, target, ec);
    if (ec) {
        // A failed rename leaves no temporary file behind.
        fs::remove(temporary, ec);
        *why = "cannot put the FAT mount helper at " + target.string();
        return false;
    }
    return true;
}

// True only when something accepts a connection on the UNIX socket, which is how `start` knows the
// private dbus-daemon is listening and not merely started. A path longer than `sun_path` is cut
// short by `snprintf`.
bool socket_answers(const fs::path& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// An empty address means the machine's system bus. Any other address gets one named connection,
// opened on the first call and returned as is afterwards.
QDBusConnection bus(const std::string& address) {
    if (address.empty())
        return QDBusConnection::systemBus();
    QDBusConnection c(kConnection);
    if (c.isConnected())
        return c;
    return QDBusConnection::connectToBus(QString::fromStdString(address), kConnection);
}

// Whether the machine's own system bus runs and has the disk service on it. Asked on a connection
// of its own: the shared system bus connection would fix the bus address for the whole program.
bool system_bus_has_service() {
    const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string address = env ? env : "unix:path=/run/dbus/system_bus_socket";
    // Without the variable and without the default socket file there is no system bus to ask.
    if (!env && !fs::exists("/run/dbus/system_bus_socket"))
        return false;
    bool owned = false;
    {
        // Scoped so the connection object is gone before `disconnectFromBus` drops the named
        // connection.
        QDBusConnection c =
            QDBusConnection::connectToBus(QString::fromStdString(address), "trevik-real-udisks-probe");
        // `isServiceRegistered` blocks for a reply; `.value()` is false when the call fails.
        owned = c.isConnected() && c.interface()->isServiceRegistered(kUDisks).value();
    }
    QDBusConnection::disconnectFromBus("trevik-real-udisks-probe");
    return owned;
}

bool name_owned(const std::string& address, const char* name) {
    QDBusConnection c = bus(address);
    return c.isConnected() && c.interface()->isServiceRegistered(name).value();
}

// What a fixture that did not end (a test program that was killed or crashed) left: its loop
// devices, the memory file systems its tests mounted, its folder and the polkit rule granting the
// ordinary user the disk service. They are ours by the folder name and the rule's, and no other
// fixture runs while the lock is held, so everything under such a folder is stale. True when a
// rule was removed.
bool detach_stale_loops(const fs::path& temp) {
    // The prefix every fixture folder starts with. The lock file does not match it, because a dot
    // follows "udisks" there, but the private bus folder does, so that folder is removed here as
    // well.
    const std::string ours = (temp / kFolderPrefix).string();
    std::string table;
    // Each raw row is "NAME BACK-FILE": the name is read as a word and the rest of the line, with
    // leading spaces dropped, as the backing file, so backing paths containing spaces stay whole.
    if (run({card::find_program("losetup").string(), "--list", "--noheadings", "--raw", "-O",
             "NAME,BACK-FILE"},
            &table) == 0) {
        std::istringstream rows(table);
        for (std::string name, back; rows >> name && std::getline(rows, back);) {
            back.erase(0, back.find_first_not_of(' '));
            if (back.rfind(ours, 0) == 0) {
                // The order matters: a mounted device cannot be detached, and `setrw` must come
                // before `-d` because the read-only flag stays with the device number after
                // detaching.
                unmount_everywhere(name);
                run({card::find_program("blockdev").string(), "--setrw", name});
                run({card::find_program("losetup").string(), "-d", name});
            }
        }
    }
    // Memory file systems a `CardRoom` mounted inside a stale folder. They go in reverse table
    // order so inner mounts go before the ones they sit on, and before the folders are removed.
    std::vector<std::string> stale_mounts;
    for (const plat::MountEntry& mount : plat::read_mount_table())
        if (mount.mount_point.rfind(ours, 0) == 0)
            stale_mounts.push_back(mount.mount_point);
    for (auto it = stale_mounts.rbegin(); it != stale_mounts.rend(); ++it)
        run({card::find_program("umount").string(), "-l", *it});
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp, ec))
        if (entry.path().string().rfind(ours, 0) == 0)
            fs::remove_all(entry.path(), ec);
    remove_fat_mount_helper();
    // The rule at this path is removed whatever its content. The result is true only when a file
    // was actually there, which tells `start` whether a running polkitd may still be granting.
    return fs::remove(kGrantRulePath, ec);
}

} // namespace

// The helper takes mount(8)'s argument order and collects the last `-o` value. It refuses a root
// folder whose start cluster, read with od as the script's own comment describes, is below 2,
// exiting 32. It then keeps only `ro` and the `uid`/`gid`/`nosuid`/`nodev`/`noexec` options.
// Example: `-o ro,uid=1000,relatime` gives fusefat `-o
// "ro,blkdev,fsname=/dev/loop0,allow_other,uid=1000"`; without `ro` the mode is `rw+`. The fusefat
// path is pasted into the script unquoted.
std::string fat_mount_helper_script(const fs::path& fusefat) {
    return std::string("#!/bin/sh\n") + kHelperMark +
           "\n"
           "# mount(8) runs: mount.vfat DEVICE FOLDER [-sfnv] [-o OPTIONS] [-t TYPE]\n"
           "device=$1\n"
           "folder=$2\n"
           "shift 2\n"
           "options=\n"
           "while [ $# -gt 0 ]; do\n"
           "    case $1 in\n"
           "    -o) options=$2; shift 2 ;;\n"
           "    -o*) options=${1#-o}; shift ;;\n"
           "    *) shift ;;\n"
           "    esac\n"
           "done\n"
           "# The kernel's vfat refuses a FAT32 root folder that starts at no cluster (\"invalid start\n"
           "# cluster\"); fusefat would show it empty.\n"
           "root=$(od -An -tu4 -j44 -N4 \"$device\" | tr -d ' ')\n"
           "if [ \"$root\" -lt 2 ] 2>/dev/null; then\n"
           "    echo \"mount.vfat: $device: invalid start cluster $root of the root folder\" >&2\n"
           "    exit 32\n"
           "fi\n"
           "mode=rw+\n"
           "kept=\n"
           "for option in $(printf '%s' \"$options\" | tr ',' ' '); do\n"
           "    case $option in\n"
           "    ro) mode=ro ;;\n"
           "    uid=[0-9]*|gid=[0-9]*|nosuid|nodev|noexec) kept=\"$kept,$option\" ;;\n"
           "    esac\n"
           "done\n"
           "exec " +
           fusefat.string() +
           " -o \"$mode,blkdev,fsname=$device,allow_other$kept\" \"$device\" \"$folder\"\n";
}

// polkit judges a process, so a `sleep` running under the user's uid and gid serves as the
// subject. pkcheck is then asked about it every 50 ms until its answer matches the one wanted. The
// `Daemon` is destroyed on return, which terminates the sleep.
bool wait_for_polkit_answer(const std::string& user, bool granted, std::string* why,
                            const std::string& action) {
    const passwd* pw = ::getpwnam(user.c_str());
    const fs::path setpriv = card::find_program("setpriv"), sleep = card::find_program("sleep"),
                   pkcheck = card::find_program("pkcheck");
    // Fails without asking when the user or any of the three tools is missing, with `why` naming
    // which of the two it was.
    if (!pw || setpriv.empty() || sleep.empty() || pkcheck.empty()) {
        *why = pw ? "setpriv, sleep and pkcheck are needed to ask polkit" : "no user " + user;
        return false;
    }
    // A process of the user for polkit to judge.
    auto subject = Daemon::start({setpriv.string(), "--reuid=" + std::to_string(pw->pw_uid),
                                  "--regid=" + std::to_string(pw->pw_gid), "--clear-groups", "--",
                                  sleep.string(), "600"},
                                 {}, "/dev/null", why);
    if (!subject)
        return false;
    // pkcheck: 0 granted, 1 refused, 2 granted only with a password; anything else is no answer.
    std::string answer;
    int rc = -1;
    const bool answered = wait_until(30s, [&] {
        rc = run({pkcheck.string(), "--action-id", action, "--process", std::to_string(subject->pid())},
                 &answer);
        // When waiting for a refusal, a password prompt (exit code 2) counts too: in both cases
        // the rule no longer grants outright.
        return granted ? rc == 0 : rc == 1 || rc == 2;
    });
    // The error message keeps the last pkcheck exit code and output, so a wrong answer can be told
    // apart from no answer at all.
    if (!answered)
        *why = "polkit did not answer " + user + std::string(granted ? " as granted" : " as refused") +
               " for " + action + " within 30 seconds (pkcheck exit code " + std::to_string(rc) +
               "): " + answer;
    return answered;
}

namespace {

constexpr const char* kModifyDevice = "org.freedesktop.udisks2.modify-device";

} // namespace

// Writes the grant and waits until polkitd applies it; `ready_` and `why_` record whether that
// happened. With `desktop_user`, a second condition excludes actions starting with open-device.
// Readiness is then proven by modify-device being granted while the default action is still
// refused.
GrantOrdinaryUser::GrantOrdinaryUser(std::string user, Policy policy)
    : user_(std::move(user)), policy_(policy) {
    const std::string but_open =
        policy_ == Policy::desktop_user
            ? " &&\n        action.id.indexOf(\"org.freedesktop.udisks2.open-device\") != 0"
            : "";
    std::ofstream(kGrantRulePath) << "polkit.addRule(function(action, subject) {\n"
                                     "    if (action.id.indexOf(\"org.freedesktop.udisks2.\") == 0"
                                  << but_open << " &&\n        subject.user == \"" << user_
                                  << "\")\n        return polkit.Result.YES;\n});\n";
    if (policy_ == Policy::every_action) {
        ready_ = wait_for_polkit_answer(user_, true, &why_);
    } else {
        // Granted what the active user has, and still asked for a password to open a device.
        ready_ = wait_for_polkit_answer(user_, true, &why_, kModifyDevice) &&
                 wait_for_polkit_answer(user_, false, &why_);
    }
    EXPECT_TRUE(ready_) << why_;
}

// Waits for a refusal of an action the rule did grant: open-device under `every_action`,
// modify-device under `desktop_user`. Under `desktop_user`, open-device was refused all along, so
// asking about it would not show the rule is gone.
GrantOrdinaryUser::~GrantOrdinaryUser() {
    std::error_code ec;
    fs::remove(kGrantRulePath, ec);
    std::string why;
    EXPECT_TRUE(wait_for_polkit_answer(user_, false, &why,
                                       policy_ == Policy::every_action ? "org.freedesktop.udisks2.open-device"
                                                                       : kModifyDevice))
        << why;
}

// The condition is checked before the clock, so a condition that is already true returns at once
// even with a zero limit. Otherwise it is polled every 50 ms until it holds or the limit has
// passed.
bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The child signals that it is holding by creating gate/held. Output is drained while waiting so
// it cannot fill the pipe. The result is false when the child ended first or five minutes passed.
bool wait_until_held(card::ChildProcess& child, const fs::path& gate, std::vector<std::string>* lines) {
    const bool ended_or_held = wait_until(std::chrono::minutes(5), [&] {
        for (const std::string& l : child.read_lines(50ms))
            lines->push_back(l);
        return fs::exists(gate / "held") || child.poll().has_value();
    });
    return ended_or_held && fs::exists(gate / "held");
}

int let_go(card::ChildProcess& child, const fs::path& gate, std::vector<std::string>* lines) {
    // Creating gate/go releases the held child; its remaining output is appended after the lines
    // already collected.
    std::ofstream(gate / "go").close();
    std::vector<std::string> rest;
    const int rc = child.wait(&rest);
    lines->insert(lines->end(), rest.begin(), rest.end());
    return rc;
}

// A 64 MiB tmpfs at folder. `mounted_` makes the destructor unmount only a mount this object made.
CardRoom::CardRoom(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    mounted_ = card::run_program({card::find_program("mount").string(), "-t", "tmpfs", "-o",
                                  "size=64m,mode=0755", "tmpfs", folder_.string()},
                                 nullptr, nullptr) == 0;
}

CardRoom::~CardRoom() {
    if (mounted_)
        card::run_program({card::find_program("umount").string(), "-l", folder_.string()}, nullptr, nullptr);
}

// Makes the image sparse, then shrinks the tmpfs to its used bytes plus spare, so later writes
// fail once spare bytes are used. Example: 20 MiB in use and 1 MiB spare remounts it with
// size=22020096. The first step must run before the measurement, or the image's holes would count
// as used.
bool CardRoom::Fill(const fs::path& image, std::uint64_t spare) {
    if (card::run_program({card::find_program("fallocate").string(), "--dig-holes", image.string()}, nullptr,
                          nullptr) != 0)
        return false;
    struct statvfs st {};
    if (::statvfs(folder_.c_str(), &st) != 0)
        return false;
    const std::uint64_t used = static_cast<std::uint64_t>(st.f_blocks - st.f_bfree) * st.f_frsize;
    return card::run_program({card::find_program("mount").string(), "-o",
                              "remount,size=" + std::to_string(used + spare), folder_.string()},
                             nullptr, nullptr) == 0;
}

// Creates or truncates the image, sizes it, formats it as FAT32 with the given sectors per cluster
// and the label TARSEL. Each top-level entry of content is copied recursively into the image's
// root. A failed copy is reported but the rest are still tried; the result is false if any step
// failed.
bool make_fat_card_image(const fs::path& image, const fs::path& content, std::uint64_t size,
                         unsigned cluster_sectors) {
    std::ofstream(image, std::ios::binary).close();
    fs::resize_file(image, size);
    bool made = card::run_program({card::find_program("mkfs.fat").string(), "-F", "32", "-s",
                                   std::to_string(cluster_sectors), "-n", "TARSEL", image.string()},
                                  nullptr, nullptr) == 0;
    EXPECT_TRUE(made) << "mkfs.fat " << image;
    std::error_code ec;
    for (const fs::directory_entry& top : fs::directory_iterator(content, ec)) {
        const bool copied = card::run_program({card::find_program("mcopy").string(), "-s", "-i",
                                               image.string(), top.path().string(), "::/"},
                                              nullptr, nullptr) == 0;
        EXPECT_TRUE(copied) << "mcopy " << top.path();
        made = made && copied;
    }
    return made;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines)
        all += (all.empty() ? "" : "\n") + l;
    return all;
}

// `ok_` tells whether `--setro` succeeded; the destructor makes the device writable again either
// way.
ReadOnlyDevice::ReadOnlyDevice(fs::path device) : device_(std::move(device)) {
    ok_ = card::run_program({card::find_program("blockdev").string(), "--setro", device_.string()}, nullptr,
                            nullptr) == 0;
}

ReadOnlyDevice::~ReadOnlyDevice() {
    card::run_program({card::find_program("blockdev").string(), "--setrw", device_.string()}, nullptr,
                      nullptr);
}

// Prints one row of a pipe-separated table, and also appends it to the file named by
// `TREVIK_REAL_UDISKS_TABLE` when that is set.
void record(const std::string& what, const CardState& before, const CardState& after,
            const std::string& message) {
    std::string shown = message;
    // Newlines become " / " and each pipe becomes "\|". Stepping past the two inserted characters
    // keeps an escaped pipe from being found again: "a|b\nc" becomes "a\|b / c".
    for (std::size_t at; (at = shown.find('\n')) != std::string::npos;)
        shown.replace(at, 1, " / ");
    for (std::size_t at = 0; (at = shown.find('|', at)) != std::string::npos; at += 2)
        shown.replace(at, 1, "\\|");
    const std::string row = "| " + what + " | " + describe(before) + " | " + describe_files(before) + " | " +
                            describe(after) + " | " + describe_files(after) + " | " + shown + " |\n";
    std::cout << row;
    if (const char* table = std::getenv("TREVIK_REAL_UDISKS_TABLE"))
        std::ofstream(table, std::ios::app) << row;
}

std::unique_ptr<Daemon> Daemon::start(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& extra_env, const fs::path& log,
                                      std::string* why) {
    std::vector<std::string> env;
    // Inherited variables whose name appears in `extra_env` are dropped and the `extra_env`
    // entries appended. Example: with `DBUS_SYSTEM_BUS_ADDRESS=unix:path=/x`, the child sees that
    // value and not the inherited one.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra_env)
            replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // These pointers point into argv and env, which stay alive in the child until `execve`
    // replaces it.
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Opened before the fork so a missing log file fails here, not silently in the child. `dup2`
    // gives the copies on fds 1 and 2 no close-on-exec flag, so the daemon keeps them.
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0) {
        *why = "cannot write " + log.string();
        return nullptr;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A test program that dies (a timeout) takes its daemons with it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before `prctl` took effect would send no signal, so the child gives
        // up instead of outliving it.
        if (::getppid() != parent)
            ::_exit(127);
        // `execve` does no PATH search, so `argv[0]` must be a full path; exit code 127 marks that
        // it could not run.
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
        ::dup2(log_fd, 1);
        ::dup2(log_fd, 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(log_fd);
    if (pid < 0) {
        *why = "cannot start " + argv[0];
        return nullptr;
    }
    // `name_` is the program's file name, which `RealUDisks::logs` uses to find the matching log
    // file.
    std::unique_ptr<Daemon> d(new Daemon);
    d->pid_ = pid;
    d->name_ = fs::path(argv[0]).filename().string();
    return d;
}

// Reaps a child that has ended and sets `pid_` to -1, so later calls, and the destructor, leave it
// alone. While it runs, `waitpid` returns 0 and the result stays true.
bool Daemon::running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// SIGTERM gives the daemon ten seconds to exit; after that SIGKILL and a blocking wait, so no
// zombie is left.
Daemon::~Daemon() {
    if (!running())
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!wait_until(10s, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
}

LoopDevice::~LoopDevice() {
    const std::string losetup = card::find_program("losetup").string();
    std::string back;
    // Nothing happens when losetup knows no such device, which happens when it was already
    // detached.
    if (run({losetup, "--list", "--noheadings", "-O", "BACK-FILE", device_.string()}, &back) != 0)
        return;
    back.erase(0, back.find_first_not_of(' '));
    // Detaches only while the device still has this image behind it, so a device number another
    // attachment has since taken is left alone.
    if (back.rfind(image_.string(), 0) == 0) {
        // A card a test left mounted would keep the device attached.
        unmount_everywhere(device_.string());
        // The device's read-only flag outlives the attachment: the next test to get this device
        // finds it writable.
        run({card::find_program("blockdev").string(), "--setrw", device_.string()});
        run({losetup, "-d", device_.string()});
    }
}

// Up to the first MiB of the device; shorter when the device is smaller or cannot be read, and
// empty when it cannot be opened.
std::string device_head(const fs::path& device) {
    std::ifstream in(device, std::ios::binary);
    std::string bytes(1 << 20, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

std::vector<fs::path> mount_points(const fs::path& device) {
    std::vector<fs::path> points;
    for (const std::string& point : mount_points_of(device.string()))
        points.emplace_back(point);
    return points;
}

std::string caller_text(Caller who) {
    switch (who) {
    case Caller::root:
        return "as root (direct)";
    case Caller::disk_member:
        return "as a member of disk (direct)";
    case Caller::ordinary_user:
        break;
    }
    return "as an ordinary user (service)";
}

std::string CallRun::text() const {
    return joined(lines);
}

// The files are written to folder_/NAME-content and copied into the image. The image lies in
// folder, or in the fixture's folder when folder is empty. Returns null, with a test failure, when
// the image or the attachment fails.
std::unique_ptr<LoopDevice>
RealUDisks::attach_card(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& files, std::uint64_t size,
                        unsigned cluster_sectors, const fs::path& folder) {
    const fs::path image = (folder.empty() ? folder_ : folder) / (name + ".img");
    const fs::path content = folder_ / (name + "-content");
    fs::create_directories(content);
    for (const auto& [path, bytes] : files)
        write_file(content / path, bytes);
    if (!make_fat_card_image(image, content, size, cluster_sectors))
        return nullptr;
    std::string why;
    auto loop = attach(image, &why);
    EXPECT_TRUE(loop) << why << logs();
    return loop;
}

fs::path RealUDisks::home_of(Caller who) {
    switch (who) {
    case Caller::root:
        return folder_ / "root-home";
    case Caller::disk_member:
        return folder_ / "disk-member-home";
    case Caller::ordinary_user:
        break;
    }
    return folder_ / "user-home";
}

// Builds the command line rather than running it. Non-root callers run, through runuser as the
// ordinary user, a copy of `udisks_call` made once per fixture folder with mode 0755. Each caller
// gets its own HOME and XDG folders under the fixture's folder. That HOME is chowned to the user
// so the client can write its cache and settings there.
std::vector<std::string> RealUDisks::call_as(Caller who, const std::vector<std::string>& args) {
#ifdef TREVIK_UDISKS_CALL
    const fs::path home = home_of(who);
    std::error_code ec;
    fs::create_directories(home, ec);
    std::vector<std::string> argv;
    fs::path program = TREVIK_UDISKS_CALL;
    if (who != Caller::root) {
        const passwd* user = ::getpwnam(trevik_test::kOrdinaryUser);
        EXPECT_TRUE(user) << "no user " << trevik_test::kOrdinaryUser;
        if (!user)
            return {};
        EXPECT_EQ(::chown(home.c_str(), user->pw_uid, user->pw_gid), 0);
        program = folder_ / "udisks_call";
        if (!fs::exists(program)) {
            fs::copy_file(TREVIK_UDISKS_CALL, program, ec);
            fs::permissions(program,
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                            ec);
        }
        argv = {card::find_program("runuser").string(), "-u", user->pw_name};
        // The user's own group stays the primary one; disk is added.
        if (who == Caller::disk_member) {
            const group* own = ::getgrgid(user->pw_gid);
            EXPECT_TRUE(own) << "no group " << user->pw_gid;
            if (own)
                argv.insert(argv.end(), {"-g", own->gr_name});
            argv.insert(argv.end(), {"-G", "disk"});
        }
        argv.push_back("--");
    }
    // The machine's drive table, never a test table this process was given.
    argv.insert(argv.end(), {"/usr/bin/env", "-u", "TREVIK_DRIVES", "DBUS_SYSTEM_BUS_ADDRESS=" + bus_address_,
                             "HOME=" + home.string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                             "XDG_DATA_HOME=" + (home / "data").string(),
                             "XDG_CONFIG_HOME=" + (home / "config").string(), program.string()});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
#else
    (void)who;
    (void)args;
    ADD_FAILURE() << "this test program has no udisks_call";
    return {};
#endif
}

// An empty command line, when the user or `udisks_call` is missing, is not run; the failure was
// already recorded by `call_as`.
CallRun RealUDisks::call(Caller who, const std::vector<std::string>& args) {
    CallRun run;
    const std::vector<std::string> argv = call_as(who, args);
    if (!argv.empty())
        run.exit_code = card::run_program(argv, &run.lines, nullptr);
    return run;
}

std::unique_ptr<RealUDisks> RealUDisks::start(std::string* why, bool* skip,
                                              std::unique_ptr<FixtureLock> lock) {
    *skip = true;
    if (::geteuid() != 0) {
        *why = "the real disk service tests need root (loop devices, udev): skipped";
        return nullptr;
    }
    if (::access("/dev/loop-control", W_OK) != 0) {
        *why =
            "this machine has no loop devices (/dev/loop-control): the real disk service tests are skipped";
        return nullptr;
    }
    const fs::path dbus_daemon = card::find_program("dbus-daemon");
    const fs::path udevd = first_existing({"/lib/systemd/systemd-udevd", "/usr/lib/systemd/systemd-udevd"});
    const fs::path polkitd = first_existing(
        {"/usr/lib/polkit-1/polkitd", "/usr/libexec/polkitd", "/usr/libexec/polkit-1/polkitd"});
    const fs::path udisksd = first_existing({"/usr/libexec/udisks2/udisksd", "/usr/lib/udisks2/udisksd"});
    // Without vfat in the kernel, FAT cards mount through fusefat (FUSE).
    const bool vfat = kernel_has_vfat();
    const fs::path fusefat = card::find_program("fusefat");
    for (const auto& [tool, path] : {std::pair{"dbus-daemon", dbus_daemon},
                                     {"systemd-udevd", udevd},
                                     {"polkitd", polkitd},
                                     {"udisksd", udisksd},
                                     {"udevadm", card::find_program("udevadm")},
                                     {"losetup", card::find_program("losetup")},
                                     {"fusefat", vfat ? fs::path("/") : fusefat}})
        if (path.empty()) {
            *why = std::string(tool) +
                   " is not installed (tools/install-packages.sh installs it): the real disk "
                   "service tests are skipped";
            return nullptr;
        }
    // What the rows run besides the daemons, looked for once here.
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mdir", "mtype", "runuser", "blockdev",
                             "setpriv", "pkcheck", "umount"})
        if (card::find_program(tool).empty()) {
            *why =
                std::string(tool) +
                " is not installed (tools/install-packages.sh installs it): the real disk service tests are "
                "skipped";
            return nullptr;
        }
    *skip = false;

    std::unique_ptr<RealUDisks> s(new RealUDisks);
    const fs::path temp = "/tmp";
    // The lock stays in the fixture for its whole life, so no other program's fixture starts or
    // cleans up until this one is destroyed.
    s->lock_ = lock ? std::move(lock) : FixtureLock::take(why);
    if (!s->lock_)
        return nullptr;
    // Must come before `mkdtemp`: the new folder carries the prefix that the stale-folder cleanup
    // removes.
    const bool stale_rule = detach_stale_loops(temp);
    std::string folder_template = (temp / kFolderPrefix).string() + "XXXXXX";
    if (!::mkdtemp(folder_template.data())) {
        *why = "cannot make a folder in /tmp";
        return nullptr;
    }
    s->folder_ = folder_template;
    if (!vfat) {
        if (!install_fat_mount_helper(fusefat, why))
            return nullptr;
        s->fat_helper_ = true;
    }
    // A user other than root, running a test's client, reads its own folders in here.
    fs::permissions(s->folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);

    // Kept so the destructor can restore the variable as it was, or unset it.
    const char* old_env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    s->had_bus_env_ = old_env != nullptr;
    if (old_env)
        s->old_bus_env_ = old_env;

    // A machine whose system bus has the service already (a desktop) is used as it is.
    const bool system_service = system_bus_has_service();
    if (!system_service) {
        // The same path every time: the D-Bus library reads DBUS_SYSTEM_BUS_ADDRESS once per
        // process, so a second start in the same program must find the bus where the first was.
        const fs::path bus_folder = temp / "trevik-real-udisks-bus";
        std::error_code ec;
        // Emptied first, so a socket a killed run left behind cannot be mistaken by
        // `socket_answers` for a bus that is listening.
        fs::remove_all(bus_folder, ec);
        fs::create_directories(bus_folder, ec);
        fs::permissions(bus_folder,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
        s->bus_folder_ = bus_folder;
        const fs::path socket = bus_folder / "system_bus_socket";
        const fs::path config = s->folder_ / "bus.conf";
        // The system bus's own rules: nothing may be called unless a service's policy file in
        // system.d allows it, so the daemons' shipped policies apply.
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><auth>EXTERNAL</auth>\n"
               "<listen>unix:path="
            << socket.string()
            << "</listen>\n"
               "<policy context=\"default\"><allow user=\"*\"/><deny own=\"*\"/>"
               "<deny send_type=\"method_call\"/><allow send_type=\"signal\"/>"
               "<allow send_requested_reply=\"true\" send_type=\"method_return\"/>"
               "<allow send_requested_reply=\"true\" send_type=\"error\"/>"
               "<allow receive_type=\"method_call\"/><allow receive_type=\"method_return\"/>"
               "<allow receive_type=\"error\"/><allow receive_type=\"signal\"/>"
               "<allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\"/>"
               "<allow send_destination=\"org.freedesktop.DBus\" "
               "send_interface=\"org.freedesktop.DBus.Introspectable\"/>"
               "<allow send_destination=\"org.freedesktop.DBus\" "
               "send_interface=\"org.freedesktop.DBus.Properties\"/></policy>\n"
               "<includedir>/usr/share/dbus-1/system.d</includedir>\n"
               "<includedir>/etc/dbus-1/system.d</includedir>\n"
               "</busconfig>\n";
        auto d = Daemon::start(
            {dbus_daemon.string(), "--nofork", "--nopidfile", "--config-file=" + config.string()}, {},
            s->folder_ / "dbus-daemon.log", why);
        if (!d)
            return nullptr;
        s->started_.push_back(std::move(d));
        if (!wait_until(10s, [&] { return socket_answers(socket); })) {
            *why = "the private system bus did not start: " + s->logs();
            return nullptr;
        }
        s->bus_address_ = "unix:path=" + socket.string();
    }
    if (!s->bus_address_.empty())
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", s->bus_address_.c_str(), 1);
    // Passed only to polkitd and udisksd. The environment was already set above for this process,
    // and with it for the processes it starts later.
    const std::vector<std::string> env = {"DBUS_SYSTEM_BUS_ADDRESS=" + s->bus_address_};

    const std::string udevadm = card::find_program("udevadm").string();
    auto udev_answers = [&] { return run({udevadm, "control", "--ping", "--timeout=2"}) == 0; };
    // An existing udevd, the machine's own, is used; one is only started, and later stopped, when
    // none answers the ping.
    if (!udev_answers()) {
        auto d = Daemon::start({udevd.string()}, {}, s->folder_ / "systemd-udevd.log", why);
        if (!d)
            return nullptr;
        s->started_.push_back(std::move(d));
        if (!wait_until(15s, udev_answers)) {
            *why = "systemd-udevd did not start: " + s->logs();
            return nullptr;
        }
    }
    if (!system_service) {
        // polkitd starts first and must take its name before udisksd starts, since udisksd asks
        // polkit about each caller.
        for (const auto& [program, name] : {std::pair{polkitd, kPolkit}, {udisksd, kUDisks}}) {
            std::vector<std::string> argv = {program.string()};
            if (name == kPolkit)
                argv.push_back("--no-debug");
            auto d = Daemon::start(argv, env, s->folder_ / (program.filename().string() + ".log"), why);
            if (!d)
                return nullptr;
            s->started_.push_back(std::move(d));
            if (!wait_until(30s, [&] { return name_owned(s->bus_address_, name); })) {
                *why = program.filename().string() + " did not take its name on the bus: " + s->logs();
                return nullptr;
            }
        }
    }
    // The machine's own polkitd read the stale rule: the tests start once it no longer grants.
    if (stale_rule && system_service && ::getpwnam(trevik_test::kOrdinaryUser) &&
        !wait_for_polkit_answer(trevik_test::kOrdinaryUser, false, why))
        return nullptr;
    return s;
}

// The named connection goes first, then the daemons in reverse order of start, so udisksd stops
// before polkitd and the bus. The lock is released only after this body, when the members are
// destroyed.
RealUDisks::~RealUDisks() {
    if (!bus_address_.empty())
        QDBusConnection::disconnectFromBus(kConnection);
    while (!started_.empty())
        started_.pop_back();
    if (had_bus_env_)
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old_bus_env_->c_str(), 1);
    else
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (fat_helper_)
        remove_fat_mount_helper();
    std::error_code ec;
    if (!folder_.empty())
        fs::remove_all(folder_, ec);
    if (!bus_folder_.empty())
        fs::remove_all(bus_folder_, ec);
}

// Polled every 50 ms with a non-blocking `flock`, for at most 20 minutes. The kernel drops the
// lock when the holder's descriptor closes or its process dies, which is how a killed run's
// leftovers come to exist with no one holding the lock.
std::unique_ptr<FixtureLock> FixtureLock::take(std::string* why) {
    std::unique_ptr<FixtureLock> lock(new FixtureLock);
    lock->fd_ = ::open("/tmp/trevik-real-udisks.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock->fd_ < 0 || !wait_until(20min, [&] { return ::flock(lock->fd_, LOCK_EX | LOCK_NB) == 0; })) {
        *why = "another test program kept the real disk service for 20 minutes";
        return nullptr;
    }
    return lock;
}

FixtureLock::~FixtureLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Each daemon's log is found by its program's file name, which matches the log names `start` gave:
// dbus-daemon.log, systemd-udevd.log, polkitd.log and udisksd.log.
std::string RealUDisks::logs() const {
    std::string text;
    for (const auto& d : started_) {
        std::ifstream in(folder_ / (d->name() + ".log"));
        std::stringstream bytes;
        bytes << in.rdbuf();
        text += "\n--- " + d->name() + ":\n" + bytes.str();
    }
    return text;
}

// Asks the Manager's `ResolveDevice` with a devspec holding only the device path and no options;
// the first object path returned is the answer. An error reply or an empty list leaves the reason
// in `why`.
std::optional<std::string> RealUDisks::object_path(const fs::path& device, std::string* why) {
    QDBusMessage call = QDBusMessage::createMethodCall(kUDisks, "/org/freedesktop/UDisks2/Manager",
                                                       "org.freedesktop.UDisks2.Manager", "ResolveDevice");
    QVariantMap devspec;
    devspec.insert("path", QString::fromStdString(device.string()));
    call.setArguments({devspec, QVariantMap()});
    const QDBusMessage reply = bus(bus_address_).call(call, QDBus::Block, 30000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        *why = reply.errorMessage().toStdString();
        return std::nullopt;
    }
    const auto paths = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0));
    if (paths.isEmpty()) {
        *why = "the disk service does not know " + device.string();
        return std::nullopt;
    }
    return paths.front().path().toStdString();
}

std::unique_ptr<LoopDevice> RealUDisks::attach(const fs::path& image, std::string* why) {
    std::string device;
    // `--find --show` takes the first free loop device and prints its name. Output not starting
    // with /dev/loop is treated as failure even when the exit code is 0.
    if (run({card::find_program("losetup").string(), "--find", "--show", image.string()}, &device) != 0 ||
        device.rfind("/dev/loop", 0) != 0) {
        *why = "losetup could not attach " + image.string() + ": " + device;
        return nullptr;
    }
    // Made right away so every return below detaches the device through its destructor.
    auto loop = std::make_unique<LoopDevice>(device, image);
    // A loop device keeps the read-only flag a run that did not end set on it (blockdev --setro).
    std::string said;
    if (run({card::find_program("blockdev").string(), "--setrw", device}, &said) != 0) {
        *why = "blockdev could not make " + device + " writable: " + said;
        return nullptr;
    }
    const std::string udevadm = card::find_program("udevadm").string();
    // A change event followed by a settle lets udev re-read the now-writable device before the
    // service is asked about it.
    run({udevadm, "trigger", "--action=change", device});
    run({udevadm, "settle", "--timeout=30"});
    // The service can learn of the device after udev settles, so resolution is retried for up to
    // 30 seconds; `why` keeps the last reason it failed.
    if (!wait_until(30s, [&] { return object_path(device, why).has_value(); })) {
        *why = "the disk service did not see " + device + ": " + *why;
        return nullptr;
    }
    // A rescan makes the service re-read the device, so a file system written into the image
    // before attaching is seen.
    if (!rescan(device, why))
        return nullptr;
    return loop;
}

bool RealUDisks::rescan(const fs::path& device, std::string* why) {
    const auto object = object_path(device, why);
    if (!object)
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kUDisks, QString::fromStdString(*object),
                                                       "org.freedesktop.UDisks2.Block", "Rescan");
    call.setArguments({QVariantMap()});
    const QDBusMessage reply = bus(bus_address_).call(call, QDBus::Block, 60000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        *why = "Rescan of " + device.string() + ": " + reply.errorMessage().toStdString();
        return false;
    }
    return true;
}

// True when the device's object lists the Filesystem interface in its introspection; false when
// the device cannot be resolved or the call fails.
bool RealUDisks::has_filesystem(const fs::path& device) {
    std::string why;
    const auto object = object_path(device, &why);
    if (!object)
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kUDisks, QString::fromStdString(*object),
                                                       "org.freedesktop.DBus.Introspectable", "Introspect");
    const QDBusMessage reply = bus(bus_address_).call(call, QDBus::Block, 30000);
    return reply.type() == QDBusMessage::ReplyMessage &&
           reply.arguments().value(0).toString().contains("org.freedesktop.UDisks2.Filesystem");
}

// Shared by every test in the suite: the service is started once per suite, and a failed start is
// not retried until `TearDownTestSuite` clears `reason_`.
std::unique_ptr<RealUDisks> RealUDisksTest::service_;
std::string RealUDisksTest::reason_;
bool RealUDisksTest::skip_ = false;

void RealUDisksTest::SetUpTestSuite() {
    if (service_ || !reason_.empty())
        return;
    // QtDBus wants an application object; the product has one.
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "real_udisks_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    // No lock is passed in, so `start` takes one itself and may wait up to 20 minutes for another
    // program.
    service_ = RealUDisks::start(&reason_, &skip_);
    if (!service_)
        std::cerr << reason_.substr(0, reason_.find('\n')) << "\n";
}

void RealUDisksTest::TearDownTestSuite() {
    service_.reset();
    reason_.clear();
}

// Copies the entry and points `pw_name` at this object's own string, so the name stays valid after
// the entry it was found in changes.
void RealUDisksTest::FindOrdinaryUser() {
    std::string problem;
    const passwd* found = trevik_test::as_user_detail::ordinary_user(problem);
    ASSERT_TRUE(found) << problem;
    user_ = *found;
    user_name_ = found->pw_name;
    user_.pw_name = user_name_.data();
}

// With no service, each test is skipped when the fixture cannot run on this machine, and fails
// with the reason otherwise.
void RealUDisksTest::SetUp() {
    if (service_)
        return;
    if (skip_)
        GTEST_SKIP() << reason_;
    FAIL() << reason_;
}

} // namespace card_test
