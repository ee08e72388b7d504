// Two formats of one card at once through the format page's own route (run_format_job with
// make_card_formatter) against the real disk service (udisks2 with polkitd and systemd-udevd) on
// loop devices: as root (dosfstools, the card held exclusively by the viewer) and as an ordinary
// user (the service's OpenDevice with O_EXCL). The second format starts while the first holds the
// card; it is refused, writes nothing and says so, and fsck.fat -n finds the card clean after every
// run. Also: a card another program holds, and a FAT32 card whose boot sector also defines a root
// folder area (fsck.fat ends well with only a warning) checked on both routes. And another user
// squatting the card's lock: every format and check refused, a mounted card left mounted.
// Set TREVIK_REAL_UDISKS_TABLE to a file to collect the rows as a table.
#include "card_format.h"
#include "card_lock.h"
#include "card_state.h"
#include "child_process.h"
#include "format_job.h"
#include "platform/fd/unique_fd.h"
#include "real_udisks_fixture.h"
#include "tests/support/as_ordinary_user.h"
#include "udisks_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>

#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using card_test::CardState;
using card_test::GrantOrdinaryUser;
using card_test::joined;
using card_test::read_card_state;
using card_test::record;
using card_test::write_file;

namespace {

constexpr std::uint64_t kMB = 1024 * 1024;
constexpr int kRuns = 10;

// What the format page's job told.
struct JobSeen {
    bool completed = false;
    bool erased = true;
    std::string message;
};

// fsck.fat -n on the device: its exit code, and its lines in the text.
int fsck_device(const fs::path& device, std::string* text) {
    std::vector<std::string> lines;
    const int rc =
        card::run_program({card::find_program("fsck.fat").string(), "-n", device.string()}, &lines, nullptr);
    *text = joined(lines);
    return rc;
}

// A process of another user that squats the card's lock as any local user can: it binds the lock's
// name and locks the lock file (made by it with mode), then waits to be killed. Its pid, or -1 when
// it could not take either.
pid_t squat_card_lock(const fs::path& device, const passwd& user, mode_t mode) {
    const std::string name = card::card_lock_name(device);
    const fs::path file = card::card_lock_folder() / card::card_lock_file_name(device);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const uid_t uid = user.pw_uid;
    const gid_t gid = user.pw_gid;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Nothing of this test's (the fixture's lock above all) is kept by the squatter, and it ends
        // with the test, however the test ends.
        if (::dup2(fds[1], 3) != 3 || ::close_range(4, ~0u, 0) != 0)
            ::_exit(2);
        fds[1] = 3;
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 ||
            ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(2);
        const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        const char said = sock >= 0 && ::bind(sock, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                                  fd >= 0 && ::fchmod(fd, mode) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0
                              ? '1'
                              : '0';
        if (::write(fds[1], &said, 1) != 1)
            ::_exit(3);
        for (;;)
            ::pause();
    }
    ::close(fds[1]);
    char said = 0;
    const bool took = pid > 0 && ::read(fds[0], &said, 1) == 1 && said == '1';
    ::close(fds[0]);
    if (!took && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// A process of the test's that is killed when this goes, however the test ends.
struct KilledAtEnd {
    pid_t pid;
    ~KilledAtEnd() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

class RealUDisksTwoFormats : public card_test::RealUDisksTest {
protected:
    void SetUp() override {
        RealUDisksTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        FindOrdinaryUser();
    }

    // A 300 MB FAT32 card labelled TARSEL holding a recorder's settings, attached and known to the
    // service; its drive folder (standing for its mount point in the test table) holds the same
    // settings.
    std::unique_ptr<card_test::LoopDevice> Card(const std::string& name, fs::path* root) {
        *root = service().folder() / (name + "-drive");
        write_file(*root / "setup" / "setup.ini", kSettings);
        return service().attach_card(name, {{"setup/setup.ini", kSettings}});
    }

    std::shared_ptr<card::UDisksClient> Client() {
        return std::make_shared<card::UDisksClient>(service().bus_address().c_str());
    }

    // The format page's job in this process (root: the direct route), on the drive TREVIK_DRIVES
    // names (set once for both formats: the environment is no place for two threads to write).
    JobSeen RootJob(const std::string& label, const std::function<void(int)>& progress) {
        card::FormatJobInput input;
        input.letter = 'E';
        input.label = label;
        input.quick = true;
        input.settings_folder = service().folder() / ("settings-root-" + label + std::to_string(jobs_++));
        input.default_setup = "[SYSTEM]\r\n";
        const card::FormatJobResult result =
            card::run_format_job(input, *card::make_card_formatter(Client()), progress);
        return {result.completed, result.erased, result.message};
    }

    static void SetDrive(const fs::path& device, const fs::path& root) {
        ::setenv("TREVIK_DRIVES",
                 ("E=" + root.string() + ",FAT32,removable,device:" + device.string()).c_str(), 1);
    }

    fs::path UserHome() { return service().home_of(card_test::Caller::ordinary_user); }

    // udisks_call's command line as the ordinary user.
    std::vector<std::string> AsUser(const std::vector<std::string>& args) {
        return service().call_as(card_test::Caller::ordinary_user, args);
    }

    // udisks_call's answer for a format job: "erased=0|1 copy=...", then the message.
    static JobSeen Parse(int rc, const std::vector<std::string>& lines) {
        JobSeen seen;
        seen.completed = rc == 0;
        if (lines.empty())
            return seen;
        seen.erased = lines.front().find("erased=1") != std::string::npos;
        seen.message = joined(std::vector<std::string>(lines.begin() + 1, lines.end()));
        return seen;
    }

    JobSeen UserJob(const fs::path& device, const fs::path& root, const std::string& label) {
        std::vector<std::string> lines;
        const int rc = card::run_program(AsUser({"format-job", device.string(), label, root.string(),
                                                 (UserHome() / ("settings-" + label)).string()}),
                                         &lines, nullptr);
        return Parse(rc, lines);
    }

    // A folder the first format and the test meet in: "held" from the format, "go" from the test.
    fs::path Gate(const std::string& name) {
        const fs::path gate = service().folder() / ("gate-" + name);
        fs::create_directories(gate);
        EXPECT_EQ(::chown(gate.c_str(), user_.pw_uid, user_.pw_gid), 0);
        return gate;
    }

    // Two formats of the card: the first (first_as_user: through the service as the ordinary user)
    // holds it, and the second (second_as_user likewise) runs whole meanwhile. What each told.
    std::pair<JobSeen, JobSeen> TwoAtOnce(const fs::path& device, const fs::path& root, bool first_as_user,
                                          bool second_as_user, const std::string& name) {
        const fs::path gate = Gate(name);
        SetDrive(device, root);
        JobSeen first;
        JobSeen second;
        if (first_as_user) {
            card::ChildProcess child;
            std::string why;
            EXPECT_TRUE(
                child.start(AsUser({"format-job-held", device.string(), "WINNER", root.string(),
                                    (UserHome() / ("settings-held-" + name)).string(), gate.string()}),
                            {}, &why))
                << why;
            std::vector<std::string> lines;
            EXPECT_TRUE(card_test::wait_until_held(child, gate, &lines)) << joined(lines);
            second = second_as_user ? UserJob(device, root, "LOSER") : RootJob("LOSER", nullptr);
            const int rc = card_test::let_go(child, gate, &lines);
            first = Parse(rc, lines);
        } else {
            std::promise<void> held;
            std::promise<void> go;
            std::shared_future<void> going = go.get_future().share();
            bool told = false;
            std::future<JobSeen> winner = std::async(std::launch::async, [&] {
                return RootJob("WINNER", [&](int p) {
                    if (p >= 2 && !told) {
                        told = true;
                        held.set_value();
                        going.wait();
                    }
                });
            });
            held.get_future().wait();
            second = second_as_user ? UserJob(device, root, "LOSER") : RootJob("LOSER", nullptr);
            go.set_value();
            first = winner.get();
        }
        ::unsetenv("TREVIK_DRIVES");
        return {first, second};
    }

    static constexpr const char* kSettings = "[SYSTEM]\r\nVERSION=1020304\r\n";
    int jobs_ = 0;
};

} // namespace

// Ten runs on each route, and each route against the other: one format wins, the other is refused
// and says that nothing was written; the card holds the winner's FAT32 and fsck.fat finds it clean.
TEST_F(RealUDisksTwoFormats, OneFormatWinsTheOtherIsRefusedOnEveryRoute) {
    GrantOrdinaryUser grant(user_.pw_name);
    ASSERT_TRUE(grant.ready()) << grant.why();
    struct Route {
        std::string what;
        bool first_as_user;
        bool second_as_user;
        int runs;
    };
    const Route routes[] = {{"as root (direct), twice at once", false, false, kRuns},
                            {"as an ordinary user (service), twice at once", true, true, kRuns},
                            {"root holds the card, an ordinary user formats", false, true, 2},
                            {"an ordinary user holds the card, root formats", true, false, 2}};
    int n = 0;
    for (const Route& route : routes) {
        for (int run = 0; run < route.runs; ++run) {
            SCOPED_TRACE(route.what + ", run " + std::to_string(run + 1));
            fs::path root;
            auto card = Card("two" + std::to_string(n), &root);
            ASSERT_TRUE(card);
            const CardState before = read_card_state(card->path());
            const auto [first, second] =
                TwoAtOnce(card->path(), root, route.first_as_user, route.second_as_user, std::to_string(n++));
            // The test table's drive is no mount, so the direct route mounts nothing afterwards; the
            // service's route mounts the winner's card. Released, it is read as the recorder finds it.
            EXPECT_EQ(card_test::mount_points(card->path()).size(), route.first_as_user ? 1u : 0u)
                << first.message;
            std::string why;
            EXPECT_TRUE(Client()->Unmount(card->path(), &why)) << why;
            const CardState after = read_card_state(card->path());
            std::string fsck_text;
            const int fsck_rc = fsck_device(card->path(), &fsck_text);

            // The second: refused before it wrote, and it says so.
            EXPECT_FALSE(second.completed) << second.message;
            EXPECT_FALSE(second.erased) << second.message;
            EXPECT_NE(second.message.find("The card could not be formatted."), std::string::npos)
                << second.message;
            EXPECT_NE(second.message.find("The card is in use by another program"), std::string::npos)
                << second.message;
            EXPECT_NE(second.message.find("Nothing on the card was deleted."), std::string::npos)
                << second.message;
            // The first: the card has its file system, whole (the test table's folder for it, which
            // these rows do not look at, is where its settings are put back).
            EXPECT_TRUE(first.erased) << first.message;
            EXPECT_EQ(first.message.find("in use"), std::string::npos) << first.message;
            EXPECT_EQ(after.fat_type, "FAT32");
            EXPECT_EQ(after.cluster_bytes, 32768u);
            EXPECT_EQ(after.label, "WINNER");
            EXPECT_TRUE(after.error.empty()) << after.error;
            EXPECT_EQ(fsck_rc, 0) << fsck_text;
            const std::string shown =
                "first: " + (first.message.empty() ? "Format completed." : first.message) +
                " // second: " + second.message + " // fsck.fat -n: exit code " + std::to_string(fsck_rc);
            record("two formats at once, " + route.what + ", run " + std::to_string(run + 1), before, after,
                   shown);
        }
    }
}

// Another program holds the card for itself (as a format of its own would): the viewer's format is
// refused on both routes and writes nothing; while the viewer holds it, mkfs.fat is refused.
TEST_F(RealUDisksTwoFormats, ACardAnotherProgramHoldsIsRefusedAndTheViewersHoldRefusesMkfs) {
    GrantOrdinaryUser grant(user_.pw_name);
    ASSERT_TRUE(grant.ready()) << grant.why();
    for (const bool as_user : {false, true}) {
        const std::string who = as_user ? "an ordinary user (service)" : "root (direct)";
        SCOPED_TRACE(who);
        fs::path root;
        auto card = Card(as_user ? "other-u" : "other-r", &root);
        ASSERT_TRUE(card);
        const CardState before = read_card_state(card->path());
        JobSeen seen;
        {
            plat::UniqueFd other(::open(card->path().c_str(), O_RDWR | O_EXCL | O_CLOEXEC));
            ASSERT_GE(other.get(), 0);
            SetDrive(card->path(), root);
            seen = as_user ? UserJob(card->path(), root, "LOSER") : RootJob("LOSER", nullptr);
            ::unsetenv("TREVIK_DRIVES");
        }
        const CardState after = read_card_state(card->path());
        EXPECT_FALSE(seen.erased) << seen.message;
        EXPECT_NE(seen.message.find("The card is in use by another program"), std::string::npos)
            << seen.message;
        EXPECT_NE(seen.message.find("Nothing on the card was deleted."), std::string::npos) << seen.message;
        EXPECT_EQ(after.files, before.files);
        EXPECT_EQ(after.label, before.label);
        record("format while another program holds the card, as " + who, before, after, seen.message);
    }

    // The viewer holds the card (its format stopped while it does): mkfs.fat cannot open it.
    fs::path root;
    auto card = Card("mkfs-refused", &root);
    ASSERT_TRUE(card);
    const CardState before = read_card_state(card->path());
    const fs::path gate = Gate("mkfs");
    card::ChildProcess child;
    std::string why;
    ASSERT_TRUE(child.start(AsUser({"format-job-held", card->path().string(), "WINNER", root.string(),
                                    (UserHome() / "settings-mkfs").string(), gate.string()}),
                            {}, &why))
        << why;
    std::vector<std::string> held_lines;
    ASSERT_TRUE(card_test::wait_until_held(child, gate, &held_lines)) << joined(held_lines);
    std::vector<std::string> mkfs_lines;
    const int mkfs_rc = card::run_program(
        {card::find_program("mkfs.fat").string(), "-F", "32", "-n", "OTHER", card->path().string()},
        &mkfs_lines, nullptr);
    std::vector<std::string> lines;
    const JobSeen first = Parse(card_test::let_go(child, gate, &lines), lines);
    EXPECT_TRUE(Client()->Unmount(card->path(), &why)) << why;
    const CardState after = read_card_state(card->path());
    std::string fsck_text;
    EXPECT_NE(mkfs_rc, 0);
    EXPECT_NE(joined(mkfs_lines).find("Device or resource busy"), std::string::npos) << joined(mkfs_lines);
    EXPECT_EQ(after.label, "WINNER");
    EXPECT_EQ(fsck_device(card->path(), &fsck_text), 0) << fsck_text;
    record("mkfs.fat as root while the viewer (ordinary user) formats the card", before, after,
           "mkfs.fat: " + joined(mkfs_lines) + " // viewer: " + first.message);
}

// A dirty FAT32 card whose boot sector also defines a root folder area: fsck.fat warns (and ends
// with 0 once the dirty flag is gone); neither route calls it consistent.
TEST_F(RealUDisksTwoFormats, ABootSectorWithARootAreaTooIsNotConsistentOnEitherRoute) {
    GrantOrdinaryUser grant(user_.pw_name);
    ASSERT_TRUE(grant.ready()) << grant.why();
    const std::string fault = "FAT32 root dir is in a cluster chain, but a separate root dir area is "
                              "defined. Cannot fix this easily.";
    for (const bool as_user : {false, true}) {
        for (const bool repair : {false, true}) {
            const std::string what = std::string(repair ? "repair" : "check") +
                                     " of a dirty card with a root area too, as " +
                                     (as_user ? "an ordinary user (service)" : "root (direct)");
            SCOPED_TRACE(what);
            const fs::path image =
                service().folder() / ("rootarea" + std::to_string(as_user) + std::to_string(repair) + ".img");
            std::ofstream(image, std::ios::binary).close();
            fs::resize_file(image, 300 * kMB);
            ASSERT_EQ(card::run_program({card::find_program("mkfs.fat").string(), "-F", "32", "-S", "512",
                                         "-s", "64", image.string()},
                                        nullptr, nullptr),
                      0);
            {
                plat::UniqueFd fd(::open(image.c_str(), O_RDWR | O_CLOEXEC));
                ASSERT_GE(fd.get(), 0);
                const unsigned char entries[2] = {0x00, 0x02}; // 512 root entries
                for (const off_t base : {off_t(0), off_t(6 * 512)})
                    ASSERT_EQ(::pwrite(fd.get(), entries, 2, base + 17), 2);
                unsigned char state = 0;
                ASSERT_EQ(::pread(fd.get(), &state, 1, 65), 1);
                state |= 1; // dirty, as the system leaves a card it did not unmount
                ASSERT_EQ(::pwrite(fd.get(), &state, 1, 65), 1);
            }
            std::string why;
            auto card = service().attach(image, &why);
            ASSERT_TRUE(card) << why;
            const CardState before = read_card_state(card->path());
            std::vector<std::string> lines;
            bool ok = false;
            if (as_user) {
                const int rc = card::run_program(
                    AsUser({"check-lines", card->path().string(), repair ? "repair" : "check"}), &lines,
                    nullptr);
                ASSERT_FALSE(lines.empty());
                ok = rc == 0 && lines.back() == "ok";
                lines.pop_back();
            } else {
                card::CheckRequest request;
                request.device = card->path();
                request.file_system = "FAT32";
                request.correct_errors = repair;
                ok = card::make_card_checker(Client())->Check(
                    request, nullptr, [&](const std::string& l) { lines.push_back(l); });
            }
            const CardState after = read_card_state(card->path());
            std::string fsck_text;
            const int fsck_rc = fsck_device(card->path(), &fsck_text);
            EXPECT_EQ(std::find(lines.begin(), lines.end(), "The file system is consistent."), lines.end())
                << joined(lines);
            if (repair) {
                EXPECT_FALSE(ok) << joined(lines);
                EXPECT_NE(std::find(lines.begin(), lines.end(), "Errors remain after the repair: " + fault),
                          lines.end())
                    << joined(lines);
                // The dirty flag is gone; the warning stays, and fsck.fat ends with 0 under it.
                EXPECT_EQ(fsck_rc, 0) << fsck_text;
            } else {
                EXPECT_TRUE(ok) << joined(lines);
                EXPECT_NE(
                    std::find(lines.begin(), lines.end(), "Errors were found; they were not corrected."),
                    lines.end())
                    << joined(lines);
            }
            EXPECT_NE(fsck_text.find("separate root dir"), std::string::npos) << fsck_text;
            record(what, before, after,
                   joined(lines) + " // fsck.fat -n: exit code " + std::to_string(fsck_rc));
        }
    }
}

// Any local user can take a card's lock (a viewer of theirs would): another user (trevik-test-b)
// binding its name and holding its lock file keeps every format and check of the card refused, also
// root's. Each is refused before it touches the card: a mounted card stays mounted where it was, and
// the refusal names the squatter's process and them (a lock file they closed to others is named as
// theirs to an ordinary user, who cannot open it).
TEST_F(RealUDisksTwoFormats, ASquattedLockLeavesAMountedCardMountedAndNamesItsHolder) {
    GrantOrdinaryUser grant(user_.pw_name);
    ASSERT_TRUE(grant.ready()) << grant.why();
    std::string problem;
    const passwd* squatter = trevik_test::as_user_detail::test_user("trevik-test-b", problem);
    ASSERT_TRUE(squatter) << problem;
    const passwd squatter_user = *squatter;
    fs::path root;
    auto card = Card("squatted", &root);
    ASSERT_TRUE(card);
    const fs::path lock_file = card::card_lock_folder() / card::card_lock_file_name(card->path());
    std::string why;
    const std::optional<fs::path> mounted = Client()->MountFolder(card->path(), &why);
    ASSERT_TRUE(mounted) << why;
    const struct {
        const char* what;
        card_test::Caller who;
        bool check;
    } rows[] = {{"root formats (direct)", card_test::Caller::root, false},
                {"an ordinary user formats (service)", card_test::Caller::ordinary_user, false},
                {"root checks (direct)", card_test::Caller::root, true},
                {"an ordinary user checks (service)", card_test::Caller::ordinary_user, true}};
    for (const mode_t mode : {mode_t(0644), mode_t(0600)}) {
        SCOPED_TRACE(mode == 0644 ? "lock file readable by all" : "lock file closed to others");
        const pid_t squat = squat_card_lock(card->path(), squatter_user, mode);
        ASSERT_GT(squat, 0);
        const KilledAtEnd squatting{squat};
        const std::string named = "card is in use by another program (a format, a check or a mount of it; "
                                  "held by process " +
                                  std::to_string(squat) + " of user trevik-test-b)";
        const std::string closed = "is a file this user cannot read, made by user trevik-test-b";
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            const CardState before = read_card_state(card->path());
            const std::string head_before = card_test::device_head(card->path());
            const std::vector<fs::path> mounts_before = card_test::mount_points(card->path());
            ASSERT_EQ(mounts_before, std::vector<fs::path>{*mounted});
            const std::vector<std::string> args =
                row.check ? std::vector<std::string>{"check-lines", card->path().string(), "repair"}
                          : std::vector<std::string>{
                                "format-card", card->path().string(), "LOSER",
                                (service().home_of(row.who) / "data" / "settings-squat").string()};
            const card_test::CallRun run = service().call(row.who, args);
            const std::string shown = run.text();
            // Refused, naming the squatter; nothing on the card changed; still mounted where it was.
            EXPECT_NE(run.exit_code, 0) << shown;
            const bool opened = mode == 0644 || row.who == card_test::Caller::root;
            EXPECT_NE(shown.find(opened ? named : closed), std::string::npos) << shown;
            EXPECT_EQ(card_test::mount_points(card->path()), mounts_before) << shown;
            EXPECT_EQ(card_test::device_head(card->path()), head_before);
            record("another user (trevik-test-b) squats the card's lock (lock file mode " +
                       std::string(mode == 0644 ? "0644" : "0600") + "); " + row.what + " a mounted card",
                   before, read_card_state(card->path()), shown);
        }
        ::unlink(lock_file.c_str());
    }
    EXPECT_TRUE(Client()->Unmount(card->path(), &why)) << why;
}
