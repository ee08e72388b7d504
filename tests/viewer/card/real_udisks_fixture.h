// The real disk service (UDisks2) for tests: it starts what this machine lacks of the service's
// surroundings (a bus the daemons and the tests share, systemd-udevd, polkitd, udisksd), attaches
// card images as loop devices and makes udev and the daemon look at those devices only. Everything
// it started is stopped by its process id, and only loop devices of its own are detached: those it
// attached, and those a run of it that did not end left (their images in a folder of its naming).
// One fixture runs at a time on a machine (a lock file), whichever build folder it comes from.
#pragma once

#include "card_state.h"
#include "child_process.h"
#include "file_bytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/types.h>

namespace card_test {

// The polkit rule that grants the tests' ordinary user every action of the disk service while a test
// needs it; one a run left behind (killed) is removed when the next one starts.
inline constexpr const char* kGrantRulePath = "/etc/polkit-1/rules.d/10-trevik-test-grant.rules";

// Where mount(8) looks for a helper that mounts "-t vfat": on a kernel without vfat the fixture puts
// one there for its run, which mounts FAT cards through fusefat (FUSE), so that the disk service
// mounts them as it would on a desktop. One a run left behind (killed) is removed by the next.
inline constexpr const char* kFatMountHelperPath = "/sbin/mount.vfat";

// The helper's text: mount.vfat DEVICE FOLDER [-o OPTIONS] runs fusefat read-write on the block
// device (the mount shows as that device), open to every user, with the owner the service asks for
// (its uid= and gid=), so that an ordinary user's mount is theirs. Like the kernel's vfat, it refuses
// a FAT32 card whose root folder starts at no cluster (fusefat would show it empty).
// fusefat answers with zeros, now and then, when two openers (processes, or threads of one) read one
// file at once, even when run single-threaded; the kernel's vfat does not. So no row reads a card's
// file through the mount while anything else reads it: a row compares what a card holds through the
// device (read_card_state, fsck.fat), or through the mount once the viewer it ran has ended.
std::string fat_mount_helper_script(const std::filesystem::path& fusefat);

// Waits until polkit answers a process of the user, asking for an action of the disk service (by
// default one that needs an administrator: open-device), as granted or as not granted: polkitd reads
// its rules again some time after their folder changed. False with the last answer after 30 seconds.
bool wait_for_polkit_answer(const std::string& user, bool granted, std::string* why,
                            const std::string& action = "org.freedesktop.udisks2.open-device");

// What the ordinary user may do through the disk service while a GrantOrdinaryUser lives.
enum class Policy {
    // everything, as if they had given an administrator's password
    every_action,
    // as Debian's policy lets the active desktop user: every action of the service but opening a
    // device (open-device and open-device-system stay the administrator's, and no authentication
    // agent runs here to ask for a password, so a request that would ask one is refused)
    desktop_user,
};

// polkit lets the ordinary user do what the policy says: from the moment polkitd answers so for a
// process of that user (the constructor waits for it) until this goes (the destructor waits until it
// no longer does).
class GrantOrdinaryUser {
public:
    explicit GrantOrdinaryUser(std::string user, Policy policy = Policy::every_action);
    ~GrantOrdinaryUser();
    GrantOrdinaryUser(const GrantOrdinaryUser&) = delete;
    GrantOrdinaryUser& operator=(const GrantOrdinaryUser&) = delete;

    // Whether polkitd answered the user as granted; why() says what it answered when not.
    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }

private:
    std::string user_;
    Policy policy_;
    bool ready_ = false;
    std::string why_;
};

// The first MiB of the device (its boot sectors and FATs), to tell whether something wrote there.
std::string device_head(const std::filesystem::path& device);

// The folders the device is mounted on now (/proc/self/mounts), the last mounted first.
std::vector<std::filesystem::path> mount_points(const std::filesystem::path& device);

// True once done() is, polling; false when it still is not after limit.
bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& done);

// A program of udisks_call's that holds the card and waits at a gate folder (its "-held" commands):
// it puts "held" there once it holds the card, and goes on once "go" is put there.
// Waits (up to 5 minutes) until it holds the card or has ended, its lines added to lines; whether it
// holds the card.
bool wait_until_held(card::ChildProcess& child, const std::filesystem::path& gate,
                     std::vector<std::string>* lines);
// Lets it go on and waits until it ends: its exit code, the rest of its lines added to lines.
int let_go(card::ChildProcess& child, const std::filesystem::path& gate, std::vector<std::string>* lines);

// A folder on a memory file system of its own, for a card image: once the room is taken, the next
// writes into the image's holes fail, as a card that takes no more writes (pulled out, failing)
// fails them. Unmounted (lazily) when this goes.
class CardRoom {
public:
    explicit CardRoom(std::filesystem::path folder);
    ~CardRoom();
    CardRoom(const CardRoom&) = delete;
    CardRoom& operator=(const CardRoom&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& folder() const { return folder_; }
    // Blocks of zeros become holes (the card reads the same), and no room is left beyond what the
    // image holds but spare bytes.
    bool Fill(const std::filesystem::path& image, std::uint64_t spare = 0);

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

// A FAT32 card image of size bytes (sparse; 300 MB unless told) labelled TARSEL, with clusters of
// cluster_sectors sectors (4 KB unless told), at image, holding content's top folders (copied in with
// mcopy); false, with a test failure, when a tool failed.
bool make_fat_card_image(const std::filesystem::path& image, const std::filesystem::path& content,
                         std::uint64_t size = 300ull << 20, unsigned cluster_sectors = 8);

// The lines one per line, as the check page shows them.
std::string joined(const std::vector<std::string>& lines);

// A loop device made read-only for a row (blockdev --setro), and writable again when the row ends,
// however it ends.
class ReadOnlyDevice {
public:
    explicit ReadOnlyDevice(std::filesystem::path device);
    ~ReadOnlyDevice();
    ReadOnlyDevice(const ReadOnlyDevice&) = delete;
    ReadOnlyDevice& operator=(const ReadOnlyDevice&) = delete;
    bool ok() const { return ok_; }

private:
    std::filesystem::path device_;
    bool ok_ = false;
};

// One line of the results table (markdown): the case, the card before and after (file system,
// files), and the message with its lines joined by " / ". Printed, and appended to the file
// TREVIK_REAL_UDISKS_TABLE names when it is set.
void record(const std::string& what, const CardState& before, const CardState& after,
            const std::string& message);

// A program started by the fixture, with its output in a log file; ended by its process id.
class Daemon {
public:
    // argv[0] is a path. extra_env: "NAME=value" entries set over this process's environment.
    static std::unique_ptr<Daemon> start(const std::vector<std::string>& argv,
                                         const std::vector<std::string>& extra_env,
                                         const std::filesystem::path& log, std::string* why);
    ~Daemon(); // SIGTERM, then SIGKILL when it has not ended after 10 s
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    bool running();
    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }

private:
    Daemon() = default;
    pid_t pid_ = -1;
    std::string name_;
};

// An image attached as a loop device, writable (a test that wants it read-only says so with
// blockdev --setro after attaching); made writable again and detached when this goes, if the device
// still shows the image.
class LoopDevice {
public:
    LoopDevice(std::filesystem::path device, std::filesystem::path image)
        : device_(std::move(device)), image_(std::move(image)) {}
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::filesystem::path& path() const { return device_; }
    const std::filesystem::path& image() const { return image_; }

private:
    std::filesystem::path device_;
    std::filesystem::path image_;
};

// Who runs the program's disk-service route in a row: root (the direct route), the tests' ordinary
// user with the disk group added (who may write the card's device: the direct route too), or that
// user as a desktop user (the service route).
enum class Caller { root, disk_member, ordinary_user };

// "as root (direct)", "as a member of disk (direct)", "as an ordinary user (service)".
std::string caller_text(Caller who);

// What udisks_call printed and its exit code.
struct CallRun {
    int exit_code = -1;
    std::vector<std::string> lines;
    std::string text() const;
};

// The lock that lets one fixture run at a time on a machine (a file lock in /tmp), whichever build
// folder it comes from: taken before anything the fixture owns is touched (loop devices, the polkit
// rule, the FAT mount helper), and let go when this goes.
class FixtureLock {
public:
    // Waits up to 20 minutes for it; nullptr with the reason.
    static std::unique_ptr<FixtureLock> take(std::string* why);
    ~FixtureLock();
    FixtureLock(const FixtureLock&) = delete;
    FixtureLock& operator=(const FixtureLock&) = delete;

private:
    FixtureLock() = default;
    int fd_ = -1;
};

class RealUDisks {
public:
    // The service running and reachable; nullptr with the reason, its first line saying what failed
    // (the daemons' logs may follow). skip says whether
    // the reason is that this machine cannot run it at all (not root, no loop devices, the
    // packages missing) rather than a failure.
    // lock: the fixture's lock when the caller took it already (to prepare what a run finds), else
    // it is taken here.
    static std::unique_ptr<RealUDisks> start(std::string* why, bool* skip,
                                             std::unique_ptr<FixtureLock> lock = nullptr);
    ~RealUDisks();
    RealUDisks(const RealUDisks&) = delete;
    RealUDisks& operator=(const RealUDisks&) = delete;

    // The bus the service is on; also in this process's DBUS_SYSTEM_BUS_ADDRESS while this lives.
    const std::string& bus_address() const { return bus_address_; }
    // A folder of this fixture's own, readable by every user; removed at the end.
    const std::filesystem::path& folder() const { return folder_; }

    // Attaches the image as a writable device (whatever an earlier run left the loop device as), has
    // udev look at the new device and waits until the service knows it.
    std::unique_ptr<LoopDevice> attach(const std::filesystem::path& image, std::string* why);
    // After the test wrote the device itself: the service looks at it again (Block.Rescan, which
    // returns once it has).
    bool rescan(const std::filesystem::path& device, std::string* why);
    // Whether the service sees a file system on the device (its Filesystem interface).
    bool has_filesystem(const std::filesystem::path& device);

    // A FAT32 card labelled TARSEL (make_fat_card_image: size, cluster_sectors) holding files (path
    // below the card's root -> bytes), its image made under name in folder (the fixture's folder
    // when empty), attached and known to the service; nullptr with a test failure when that could
    // not be done.
    std::unique_ptr<LoopDevice> attach_card(const std::string& name,
                                            const std::vector<std::pair<std::string, std::string>>& files,
                                            std::uint64_t size = 300ull << 20, unsigned cluster_sectors = 8,
                                            const std::filesystem::path& folder = {});

    // The command line of the test build's udisks_call (its arguments args) run by who, on this
    // service's bus: root runs it as it is; the ordinary user (with the disk group added for
    // disk_member) through runuser, with a home of their own in the fixture's folder (home_of) and
    // the program copied beside it, as the build folder may be closed to other users.
    std::vector<std::string> call_as(Caller who, const std::vector<std::string>& args);
    // Runs it and waits.
    CallRun call(Caller who, const std::vector<std::string>& args);
    // The caller's home in the fixture's folder (root's too, so that its cache and data go there).
    std::filesystem::path home_of(Caller who);
    // What the service started here said, for a failure's report.
    std::string logs() const;

private:
    RealUDisks() = default;
    std::optional<std::string> object_path(const std::filesystem::path& device, std::string* why);

    std::unique_ptr<FixtureLock> lock_; // first: let go last
    bool fat_helper_ = false;           // the FAT mount helper was put in place for this run
    std::filesystem::path folder_;
    std::filesystem::path bus_folder_;
    std::string bus_address_;
    std::optional<std::string> old_bus_env_;
    bool had_bus_env_ = false;
    std::vector<std::unique_ptr<Daemon>> started_; // in start order; stopped in reverse
};

// Tests against the real service: it is started once for the test program and stopped after it.
// Without it, the reason's first line is printed once, and each test is skipped where this machine
// cannot run the service at all (RealUDisks::start's skip), else fails with the reason.
class RealUDisksTest : public testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static RealUDisks& service() { return *service_; }

    // The tests' ordinary user into user_ (its name kept apart: getpwnam's answers share one buffer);
    // a fatal failure when there is none.
    void FindOrdinaryUser();
    passwd user_{};
    std::string user_name_;

private:
    static std::unique_ptr<RealUDisks> service_;
    static std::string reason_;
    static bool skip_;
};

} // namespace card_test
