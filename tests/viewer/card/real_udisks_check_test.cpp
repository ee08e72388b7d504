// The check page's own route (make_card_checker) against the real disk service (udisks2 with
// polkitd and systemd-udevd) on loop devices: cards of 300 MB, 1 GB and 1.9 GB formatted with 32 KB
// clusters (fewer than 65,525 clusters, which fsck.fat warns about on every run) and of 4 GB, clean
// and with the dirty flag set, checked and repaired as root (dosfstools on the device) and as an
// ordinary user (the service's Check and Repair). Every row records the card before and after and
// the message, and fsck.fat -n on the image afterwards tells what the card really is.
// Set TREVIK_REAL_UDISKS_TABLE to a file to collect the rows as a table.
#include "card_error.h"
#include "card_format.h"
#include "card_hold.h"
#include "card_state.h"
#include "child_process.h"
#include "fat_image_support.h"
#include "fat_label.h"
#include "platform/fd/unique_fd.h"
#include "real_udisks_fixture.h"
#include "tests/support/as_ordinary_user.h"
#include "udisks_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using card_test::CardState;
using card_test::GrantOrdinaryUser;
using card_test::joined;
using card_test::read_card_state;
using card_test::record;

namespace {

constexpr std::uint64_t kMB = 1024 * 1024;

struct CheckRun {
    bool ok = false;
    std::vector<std::string> lines;
    bool has(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

class RealUDisksCheck : public card_test::RealUDisksTest {
protected:
    void SetUp() override {
        RealUDisksTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        FindOrdinaryUser();
    }

    // A sparse card image of size bytes, FAT32 with 32 KB clusters as the format page makes it,
    // labelled TARSEL, its boot sector marked dirty when asked (as the system marks a mounted card),
    // attached and known to the service.
    std::unique_ptr<card_test::LoopDevice> Card(const std::string& name, std::uint64_t size, bool dirty) {
        const fs::path image = service().folder() / (name + ".img");
        std::ofstream(image, std::ios::binary).close();
        fs::resize_file(image, size);
        EXPECT_EQ(card::run_program({card::find_program("mkfs.fat").string(), "-F", "32", "-S", "512", "-s",
                                     "64", "-n", "TARSEL", image.string()},
                                    nullptr, nullptr),
                  0);
        if (dirty) {
            const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
            EXPECT_GE(fd, 0);
            unsigned char flags = 0;
            EXPECT_EQ(::pread(fd, &flags, 1, 65), 1);
            flags |= 1;
            EXPECT_EQ(::pwrite(fd, &flags, 1, 65), 1);
            ::close(fd);
        }
        std::string why;
        auto loop = service().attach(image, &why);
        EXPECT_TRUE(loop) << why << service().logs();
        return loop;
    }

    // The check page's checker in this process (root: dosfstools on the device).
    CheckRun AsRoot(const fs::path& device, bool repair) {
        card::CheckRequest request;
        request.device = device;
        request.file_system = "FAT32";
        request.correct_errors = repair;
        CheckRun run;
        run.ok =
            card::make_card_checker(std::make_shared<card::UDisksClient>(service().bus_address().c_str()))
                ->Check(request, nullptr, [&](const std::string& l) { run.lines.push_back(l); });
        return run;
    }

    // The same checker run by the ordinary test user (the service's Check and Repair).
    CheckRun AsUser(const fs::path& device, bool repair) {
        const card_test::CallRun call = service().call(
            card_test::Caller::ordinary_user, {"check-lines", device.string(), repair ? "repair" : "check"});
        CheckRun run;
        std::vector<std::string> lines = call.lines;
        EXPECT_FALSE(lines.empty());
        if (!lines.empty()) {
            run.ok = call.exit_code == 0 && lines.back() == "ok";
            lines.pop_back();
        }
        run.lines = lines;
        return run;
    }
};

// How a refusal names a format of this test process (root's) that keeps the card.
std::string root_format_holder() {
    return "process " + std::to_string(::getpid()) + " of user root";
}

// fsck.fat -n on the card's image: its exit code, and its lines in the text.
int fsck_image(const fs::path& image, std::string* text) {
    std::vector<std::string> lines;
    const int rc =
        card::run_program({card::find_program("fsck.fat").string(), "-n", image.string()}, &lines, nullptr);
    *text = joined(lines);
    return rc;
}

} // namespace

TEST_F(RealUDisksCheck, SmallAndLargeCardsCheckAndRepairTruthfullyOnBothRoutes) {
    struct Size {
        std::string name;
        std::uint64_t bytes;
    };
    const Size sizes[] = {
        {"300 MB", 300 * kMB}, {"1 GB", 1024 * kMB}, {"1.9 GB", 1946 * kMB}, {"4 GB", 4096 * kMB}};
    int n = 0;
    for (const bool as_user : {false, true}) {
        std::unique_ptr<GrantOrdinaryUser> grant;
        if (as_user) {
            grant = std::make_unique<GrantOrdinaryUser>(user_.pw_name);
            ASSERT_TRUE(grant->ready()) << "polkitd did not grant the ordinary user" << service().logs();
        }
        const std::string who = as_user ? "as an ordinary user (service)" : "as root (direct)";
        for (const Size& size : sizes) {
            for (const bool dirty : {false, true}) {
                const std::string card_name =
                    size.name + (dirty ? " card with the dirty bit" : " clean card");
                SCOPED_TRACE(card_name + " " + who);
                auto card = Card("check" + std::to_string(n++), size.bytes, dirty);
                ASSERT_TRUE(card);
                for (const bool repair : {false, true}) {
                    const CardState before = read_card_state(card->path());
                    const CheckRun run =
                        as_user ? AsUser(card->path(), repair) : AsRoot(card->path(), repair);
                    const CardState after = read_card_state(card->path());
                    const std::string shown = joined(run.lines);
                    std::string fsck;
                    const int rc = fsck_image(card->image(), &fsck);
                    EXPECT_EQ(fsck.find("Warning: Filesystem is FAT32") != std::string::npos,
                              size.bytes < 2048 * kMB)
                        << fsck;
                    EXPECT_TRUE(run.ok) << shown;
                    // fsck.fat's warning is never given as the card's fault.
                    EXPECT_EQ(shown.find(": Warning"), std::string::npos) << shown;
                    if (!dirty) {
                        EXPECT_TRUE(run.has("The file system is consistent.")) << shown;
                        EXPECT_EQ(shown.find("Errors"), std::string::npos) << shown;
                    }
                    if (dirty && !repair) {
                        EXPECT_TRUE(run.has("Errors were found; they were not corrected.")) << shown;
                        EXPECT_EQ(rc, 1) << fsck;
                        EXPECT_NE(fsck.find("Dirty bit is set"), std::string::npos) << fsck;
                    } else {
                        if (dirty) {
                            EXPECT_TRUE(run.has("Errors were found and repaired.")) << shown;
                            EXPECT_EQ(shown.find("Errors remain"), std::string::npos) << shown;
                            EXPECT_EQ(shown.find("could not be done"), std::string::npos) << shown;
                        }
                        EXPECT_EQ(rc, 0) << fsck;
                        EXPECT_EQ(fsck.find("Dirty bit"), std::string::npos) << fsck;
                    }
                    EXPECT_EQ(after.fat_type, "FAT32");
                    EXPECT_EQ(after.cluster_bytes, 32768u);
                    EXPECT_EQ(after.label, "TARSEL");
                    record((repair ? "repair of a " : "check of a ") + card_name + ", " + who +
                               "; fsck.fat -n after: exit " + std::to_string(rc) +
                               (fsck.find("Dirty bit is set") != std::string::npos ? ", dirty bit set"
                                                                                   : ", no fault"),
                           before, after, shown);
                }
            }
        }
    }
}

// A card that refuses writes and was not properly unmounted, repaired as root: the repair cannot
// write, and the fault that remains is named (the dirty bit), not fsck.fat's warning about small
// FAT32 volumes.
TEST_F(RealUDisksCheck, AWriteProtectedDirtyCardNamesTheDirtyBitAsWhatRemains) {
    int n = 0;
    for (const auto& [name, bytes] : {std::pair{"300 MB", 300 * kMB},
                                      {"1 GB", 1024 * kMB},
                                      {"1.9 GB", 1946 * kMB},
                                      {"4 GB", 4096 * kMB}}) {
        SCOPED_TRACE(name);
        auto card = Card("protected" + std::to_string(n++), bytes, true);
        ASSERT_TRUE(card);
        card_test::ReadOnlyDevice protect(card->path());
        ASSERT_TRUE(protect.ok());
        std::string why;
        ASSERT_TRUE(service().rescan(card->path(), &why)) << why;
        const CardState before = read_card_state(card->path());
        const CheckRun run = AsRoot(card->path(), true);
        const CardState after = read_card_state(card->path());
        const std::string shown = joined(run.lines);
        EXPECT_FALSE(run.ok) << shown;
        EXPECT_EQ(shown.find("repaired."), std::string::npos) << shown;
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(
            run.lines.back(),
            "Errors remain after the repair: Dirty bit is set. Fs was not properly unmounted and some data "
            "may be corrupt.")
            << shown;
        std::string fsck;
        EXPECT_EQ(fsck_image(card->image(), &fsck), 1) << fsck;
        EXPECT_NE(fsck.find("Dirty bit is set"), std::string::npos) << fsck;
        EXPECT_EQ(after.files, before.files);
        record("repair of a write-protected " + std::string(name) +
                   " card with the dirty bit, as root (direct); fsck.fat -n after: dirty bit set",
               before, after, shown);
    }
}

// A 1 GB card labelled beyond ASCII (which dosfstools 4.2 calls invalid) and not properly
// unmounted, repaired on both routes: the label goes back and the verdict is the repair's, not the
// small-card warning's nor the label complaint's. Under Debian's policy the device is not opened
// (that would ask for a password): the label the repair took is not put back, and the check says so.
TEST_F(RealUDisksCheck, ASmallCardLabelledBeyondAsciiIsRepairedOnBothRoutes) {
    const std::string label = "caf\u00e9";
    std::string problem;
    const std::optional<card::FatLabel> planned = card::plan_fat_label(label, &problem);
    ASSERT_TRUE(planned) << problem;
    const struct {
        const char* who;
        bool as_user;
        card_test::Policy policy;
        bool kept;
    } rows[] = {{"as root (direct)", false, card_test::Policy::every_action, true},
                {"as an ordinary user (service)", true, card_test::Policy::every_action, true},
                {"as an ordinary user (service) under Debian's policy", true, card_test::Policy::desktop_user,
                 false}};
    int n = 0;
    for (const auto& row : rows) {
        const std::string who = row.who;
        SCOPED_TRACE(who);
        auto card = Card("labelled" + std::to_string(n++), 1024 * kMB, true);
        ASSERT_TRUE(card);
        {
            plat::UniqueFd fd(::open(card->path().c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_GE(fd.get(), 0);
            ASSERT_TRUE(card::write_fat_label(fd.get(), planned->bytes, &problem)) << problem;
            ASSERT_EQ(::fsync(fd.get()), 0);
        }
        std::string why;
        ASSERT_TRUE(service().rescan(card->path(), &why)) << why;
        std::unique_ptr<GrantOrdinaryUser> grant;
        if (row.as_user) {
            grant = std::make_unique<GrantOrdinaryUser>(user_.pw_name, row.policy);
            ASSERT_TRUE(grant->ready()) << "polkitd did not grant the ordinary user" << service().logs();
        }
        const CardState before = read_card_state(card->path());
        const CheckRun run = row.as_user ? AsUser(card->path(), true) : AsRoot(card->path(), true);
        const CardState after = read_card_state(card->path());
        const std::string shown = joined(run.lines);
        EXPECT_TRUE(run.ok) << shown;
        EXPECT_TRUE(run.has("Errors were found and repaired.")) << shown;
        if (row.kept) {
            EXPECT_TRUE(run.has("The volume label was kept.")) << shown;
            EXPECT_EQ(after.label, planned->bytes);
        } else {
            EXPECT_EQ(
                run.lines.front().rfind("The volume label could not be kept: the system did not allow it "
                                        "(authorisation refused)",
                                        0),
                0u)
                << shown;
            EXPECT_EQ(after.label, "");
        }
        std::string fsck;
        fsck_image(card->image(), &fsck);
        EXPECT_EQ(fsck.find("Dirty bit"), std::string::npos) << fsck;
        record("repair of a 1 GB card labelled " + label + " with the dirty bit, " + who +
                   "; fsck.fat -n after: no dirty bit",
               before, after, shown);
    }
}

namespace {

std::uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

} // namespace

// The desktop user as Debian's policy has them: Check and Repair are theirs, opening the device
// needs an administrator's password, which nobody gives here (no authentication agent: a request
// that would ask for it is refused). Their check and repair run whole: no password is asked for.
TEST_F(RealUDisksCheck, AnOrdinaryUserChecksAndRepairsWithoutAPassword) {
    GrantOrdinaryUser grant(user_.pw_name, card_test::Policy::desktop_user);
    ASSERT_TRUE(grant.ready()) << grant.why() << service().logs();
    auto card = Card("desktop", 300 * kMB, true);
    ASSERT_TRUE(card);
    // Opening the device is refused to this user, as a password would be asked for.
    const card_test::CallRun open =
        service().call(card_test::Caller::ordinary_user, {"open", card->path(), "r"});
    EXPECT_EQ(open.exit_code, 1) << open.text();
    EXPECT_NE(open.text().find("authorisation refused"), std::string::npos) << open.text();
    for (const card_test::CheckStep& step : card_test::kDamagedCardSteps) {
        SCOPED_TRACE(step.told);
        const CardState before = read_card_state(card->path());
        const CheckRun run = AsUser(card->path(), step.repair);
        const CardState after = read_card_state(card->path());
        const std::string shown = joined(run.lines);
        EXPECT_TRUE(run.ok) << shown;
        EXPECT_TRUE(run.has(step.told)) << shown;
        EXPECT_EQ(shown.find("authoris"), std::string::npos) << shown;
        EXPECT_EQ(after.label, "TARSEL");
        std::string fsck;
        const int rc = fsck_image(card->image(), &fsck);
        EXPECT_EQ(rc, step.told == card_test::kDamagedCardSteps[0].told ? 1 : 0) << fsck;
        record(std::string(step.repair ? "repair" : "check") +
                   " of a 300 MB card by an ordinary user under Debian's policy (no password for "
                   "opening the device); fsck.fat -n after: exit " +
                   std::to_string(rc),
               before, after, shown);
    }
}

// A check and a format of one card by two users at once, never overlapping: the ordinary user's
// check through the service (Debian's policy: no administrator's password) and root's format
// (dosfstools on the device). Whichever keeps the card first goes on whole; the other is refused
// with the in-use words and writes nothing.
TEST_F(RealUDisksCheck, ACheckAndAFormatOfOneCardByTwoUsersNeverOverlap) {
    GrantOrdinaryUser grant(user_.pw_name, card_test::Policy::desktop_user);
    ASSERT_TRUE(grant.ready()) << grant.why() << service().logs();
    const std::string in_use = card::card_in_use_reason();
    int n = 0;
    for (const bool check_first : {true, false}) {
        const std::string what = check_first
                                     ? "root formats while an ordinary user's check (service) keeps the card"
                                     : "an ordinary user checks (service) while root's format keeps the card";
        SCOPED_TRACE(what);
        auto card = Card("overlap" + std::to_string(n), 300 * kMB, true);
        ASSERT_TRUE(card);
        const CardState before = read_card_state(card->path());
        card::FormatRequest format;
        format.device = card->path();
        format.label = check_first ? "LOSER" : "WINNER";
        format.was_mounted = false;
        card::FormatResult formatted;
        CheckRun checked;
        std::string head_before, head_after;
        if (check_first) {
            const fs::path gate = service().folder() / ("overlap-gate" + std::to_string(n));
            fs::create_directories(gate);
            ASSERT_EQ(::chown(gate.c_str(), user_.pw_uid, user_.pw_gid), 0);
            card::ChildProcess child;
            std::string why;
            ASSERT_TRUE(child.start(service().call_as(card_test::Caller::ordinary_user,
                                                      {"check-lines", card->path(), "repair", gate.string()}),
                                    {}, &why))
                << why;
            std::vector<std::string> lines;
            EXPECT_TRUE(card_test::wait_until_held(child, gate, &lines)) << joined(lines);
            head_before = card_test::device_head(card->path());
            formatted = card::make_card_formatter(
                            std::make_shared<card::UDisksClient>(service().bus_address().c_str()))
                            ->Format(format, nullptr);
            head_after = card_test::device_head(card->path());
            const int rc = card_test::let_go(child, gate, &lines);
            checked.ok = rc == 0 && !lines.empty() && lines.back() == "ok";
            if (!lines.empty())
                lines.pop_back();
            checked.lines = lines;
        } else {
            std::promise<void> held;
            std::promise<void> go;
            std::shared_future<void> going = go.get_future().share();
            bool told = false;
            std::future<card::FormatResult> winner = std::async(std::launch::async, [&] {
                return card::make_card_formatter(
                           std::make_shared<card::UDisksClient>(service().bus_address().c_str()))
                    ->Format(format, [&](int p) {
                        if (p >= 2 && !told) {
                            told = true;
                            held.set_value();
                            going.wait();
                        }
                    });
            });
            held.get_future().wait();
            head_before = card_test::device_head(card->path());
            checked = AsUser(card->path(), true);
            head_after = card_test::device_head(card->path());
            go.set_value();
            formatted = winner.get();
        }
        ++n;
        const CardState after = read_card_state(card->path());
        const std::string shown = joined(checked.lines);
        std::string fsck;
        const int rc = fsck_image(card->image(), &fsck);
        // The second: refused, nothing of it on the card.
        EXPECT_EQ(head_after, head_before);
        if (check_first) {
            EXPECT_FALSE(formatted.formatted);
            EXPECT_TRUE(formatted.in_use);
            EXPECT_EQ(formatted.written, card::CardWrite::nothing);
            // The ordinary user's check is another user's: its process and user are named.
            const std::string reason = formatted.reason();
            const std::string base = in_use.substr(0, in_use.find(')'));
            EXPECT_EQ(reason.rfind(base + "; held by process ", 0), 0u) << reason;
            EXPECT_NE(reason.find(" of user " + user_name_ + "): try again"), std::string::npos) << reason;
            EXPECT_TRUE(checked.ok) << shown;
            EXPECT_TRUE(checked.has("Errors were found and repaired.")) << shown;
            EXPECT_EQ(after.label, "TARSEL");
            EXPECT_EQ(after.files, before.files);
        } else {
            EXPECT_FALSE(checked.ok) << shown;
            // Root's format is another user's: its process is named.
            EXPECT_EQ(checked.lines, std::vector<std::string>{card::as_sentence(
                                         "The check could not be done: " +
                                         card::card_in_use_reason(root_format_holder()))});
            EXPECT_TRUE(formatted.ok()) << formatted.reason();
            EXPECT_EQ(after.label, "WINNER");
        }
        EXPECT_EQ(after.fat_type, "FAT32");
        EXPECT_EQ(rc, 0) << fsck;
        record(what + "; fsck.fat -n after: exit " + std::to_string(rc), before, after,
               "check: " + shown + " // format: " + (formatted.ok() ? "formatted" : formatted.reason()));
    }
}

// A check from a viewer in a network namespace of its own (a sandbox without network: the check's
// program run under `unshare -n`), whose abstract sockets are not those of the format's namespace,
// while root's format keeps the card: it is refused with the format's process named, and nothing of
// it reaches the card (no repair over the new file system); the format goes on whole.
TEST_F(RealUDisksCheck, ACheckFromAnotherNetworkNamespaceIsRefusedWhileAFormatKeepsTheCard) {
    GrantOrdinaryUser grant(user_.pw_name, card_test::Policy::desktop_user);
    ASSERT_TRUE(grant.ready()) << grant.why() << service().logs();
    const fs::path unshare = card::find_program("unshare");
    ASSERT_FALSE(unshare.empty());
    // The namespace is another one indeed.
    std::vector<std::string> ns_lines;
    ASSERT_EQ(card::run_program({unshare.string(), "-n", "--", "/usr/bin/readlink", "/proc/self/ns/net"},
                                &ns_lines, nullptr),
              0);
    ASSERT_EQ(ns_lines.size(), 1u);
    EXPECT_NE(ns_lines[0], fs::read_symlink("/proc/self/ns/net").string());
    auto card = Card("netns", 300 * kMB, true);
    ASSERT_TRUE(card);
    const CardState before = read_card_state(card->path());
    card::FormatRequest format;
    format.device = card->path();
    format.label = "WINNER";
    format.was_mounted = false;
    std::promise<void> held;
    std::promise<void> go;
    std::shared_future<void> going = go.get_future().share();
    bool told = false;
    std::future<card::FormatResult> winner = std::async(std::launch::async, [&] {
        return card::make_card_formatter(std::make_shared<card::UDisksClient>(service().bus_address().c_str()))
            ->Format(format, [&](int p) {
                if (p >= 2 && !told) {
                    told = true;
                    held.set_value();
                    going.wait();
                }
            });
    });
    held.get_future().wait();
    const std::string head_before = card_test::device_head(card->path());
    std::vector<std::string> argv =
        service().call_as(card_test::Caller::ordinary_user, {"check-lines", card->path().string(), "repair"});
    argv.insert(argv.begin(), {unshare.string(), "-n", "--"});
    std::vector<std::string> lines;
    const int rc = card::run_program(argv, &lines, nullptr);
    const std::string head_after = card_test::device_head(card->path());
    go.set_value();
    const card::FormatResult formatted = winner.get();
    CheckRun checked;
    checked.ok = rc == 0 && !lines.empty() && lines.back() == "ok";
    if (!lines.empty())
        lines.pop_back();
    checked.lines = lines;
    const CardState after = read_card_state(card->path());
    const std::string shown = joined(checked.lines);
    std::string fsck;
    const int fsck_rc = fsck_image(card->image(), &fsck);
    EXPECT_EQ(head_after, head_before);
    EXPECT_FALSE(checked.ok) << shown;
    EXPECT_EQ(checked.lines, std::vector<std::string>{card::as_sentence(
                                 "The check could not be done: " + card::card_in_use_reason(root_format_holder()))});
    EXPECT_TRUE(formatted.ok()) << formatted.reason();
    EXPECT_EQ(after.label, "WINNER");
    EXPECT_EQ(after.fat_type, "FAT32");
    EXPECT_EQ(fsck_rc, 0) << fsck;
    record("an ordinary user checks (service) from a network namespace of its own (unshare -n) while root's "
           "format keeps the card; fsck.fat -n after: exit " +
               std::to_string(fsck_rc),
           before, after, "check: " + shown + " // format: " + (formatted.ok() ? "formatted" : formatted.reason()));
}

// A repair whose writes the card does not take (pulled out, failing): the card's image sits on a
// memory file system with no room left, so the second FAT, which the repair copies from the first,
// cannot be written where it is a hole. No route tells it as repaired: root's (dosfstools, which
// flushes through its hold) and the ordinary user's through the service where opening the device is
// granted say that the repair could not be written; under Debian's policy the check after the repair
// finds the errors still on the card.
TEST_F(RealUDisksCheck, ARepairTheCardDoesNotTakeIsNeverToldAsRepaired) {
    const struct {
        const char* who;
        bool as_user;
        card_test::Policy policy;
        bool told_unwritten;
    } rows[] = {{"as root (direct)", false, card_test::Policy::every_action, true},
                {"as an ordinary user (service), opening the device granted", true,
                 card_test::Policy::every_action, true},
                {"as an ordinary user (service) under Debian's policy", true, card_test::Policy::desktop_user,
                 false}};
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.who);
        std::unique_ptr<GrantOrdinaryUser> grant;
        if (row.as_user) {
            grant = std::make_unique<GrantOrdinaryUser>(user_.pw_name, row.policy);
            ASSERT_TRUE(grant->ready()) << grant->why() << service().logs();
        }
        card_test::CardRoom room(service().folder() / ("room" + std::to_string(n)));
        ASSERT_TRUE(room.mounted());
        const fs::path image = room.folder() / "card.img";
        // A recording long enough that the FAT's entries for it fill whole pages (4 KB clusters).
        const fs::path content = service().folder() / ("recording" + std::to_string(n++));
        {
            fs::create_directories(content);
            std::ofstream out(content / "REC_0001.AVI", std::ios::binary);
            const std::string block(1 << 20, 'v');
            for (int i = 0; i < 24; ++i)
                out << block;
        }
        ASSERT_TRUE(card_test::make_fat_card_image(image, content));
        fs::remove_all(content);
        {
            // The second FAT's first whole page zeroed where the first FAT holds the recording's chain.
            plat::UniqueFd fd(::open(image.c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_GE(fd.get(), 0);
            unsigned char boot[512];
            ASSERT_EQ(::pread(fd.get(), boot, sizeof boot, 0), 512);
            const std::uint64_t fat_bytes = std::uint64_t(le32(boot + 36)) * 512;
            const std::uint64_t second = (boot[14] | (boot[15] << 8)) * 512ull + fat_bytes;
            const std::uint64_t page = (second + 4095) / 4096 * 4096;
            std::string first_fat(4096, '\0');
            ASSERT_EQ(::pread(fd.get(), first_fat.data(), 4096, static_cast<off_t>(page - fat_bytes)), 4096);
            ASSERT_NE(first_fat, std::string(4096, '\0'));
            const std::string zeros(4096, '\0');
            ASSERT_EQ(::pwrite(fd.get(), zeros.data(), 4096, static_cast<off_t>(page)), 4096);
        }
        ASSERT_TRUE(room.Fill(image));
        std::string why;
        auto card = service().attach(image, &why);
        ASSERT_TRUE(card) << why << service().logs();
        std::string fsck;
        ASSERT_EQ(fsck_image(image, &fsck), 1) << fsck;
        const CardState before = read_card_state(card->path());
        const CheckRun run = row.as_user ? AsUser(card->path(), true) : AsRoot(card->path(), true);
        const CardState after = read_card_state(card->path());
        const std::string shown = joined(run.lines);
        EXPECT_FALSE(run.ok) << shown;
        EXPECT_FALSE(run.has("Errors were found and repaired.")) << shown;
        ASSERT_FALSE(run.lines.empty());
        if (row.told_unwritten)
            EXPECT_EQ(run.lines.back(), "The repair could not be written to the card: Input/output error.")
                << shown;
        else
            EXPECT_EQ(run.lines.back().rfind("Errors remain after the repair", 0), 0u) << shown;
        // The card holds what it took: the second FAT still differs.
        const int rc = fsck_image(image, &fsck);
        EXPECT_EQ(rc, 1) << fsck;
        record(std::string("repair of a 300 MB card that takes no more writes, ") + row.who +
                   "; fsck.fat -n after: exit " + std::to_string(rc),
               before, after, shown);
        card.reset();
    }
}
