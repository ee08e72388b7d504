// The check page's own route (make_card_checker) against the real disk service (udisks2 with
// polkitd and systemd-udevd) on loop devices: cards of 300 MB, 1 GB and 1.9 GB formatted with 32 KB
// clusters (fewer than 65,525 clusters, which fsck.fat warns about on every run) and of 4 GB, clean
// and with the dirty flag set, checked and repaired as root (dosfstools on the device) and as an
// ordinary user (the service's Check and Repair). Every row records the card before and after and
// the message, and fsck.fat -n on the image afterwards tells what the card really is.
// Set TREVIK_REAL_UDISKS_TABLE to a file to collect the rows as a table.
#include "card_state.h"
#include "child_process.h"
#include "fat_label.h"
#include "platform/fd/unique_fd.h"
#include "real_udisks_fixture.h"
#include "tests/support/as_ordinary_user.h"
#include "udisks_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <pwd.h>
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
    std::string problem;
    const passwd* found = trevik_test::as_user_detail::ordinary_user(problem);
    ASSERT_TRUE(found) << problem;
    const passwd user = *found;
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
            grant = std::make_unique<GrantOrdinaryUser>(user.pw_name);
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
// small-card warning's nor the label complaint's.
TEST_F(RealUDisksCheck, ASmallCardLabelledBeyondAsciiIsRepairedOnBothRoutes) {
    std::string problem;
    const passwd* found = trevik_test::as_user_detail::ordinary_user(problem);
    ASSERT_TRUE(found) << problem;
    const passwd user = *found;
    const std::string label = "caf\u00e9";
    const std::optional<card::FatLabel> planned = card::plan_fat_label(label, &problem);
    ASSERT_TRUE(planned) << problem;
    int n = 0;
    for (const bool as_user : {false, true}) {
        const std::string who = as_user ? "as an ordinary user (service)" : "as root (direct)";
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
        if (as_user) {
            grant = std::make_unique<GrantOrdinaryUser>(user.pw_name);
            ASSERT_TRUE(grant->ready()) << "polkitd did not grant the ordinary user" << service().logs();
        }
        const CardState before = read_card_state(card->path());
        const CheckRun run = as_user ? AsUser(card->path(), true) : AsRoot(card->path(), true);
        const CardState after = read_card_state(card->path());
        const std::string shown = joined(run.lines);
        EXPECT_TRUE(run.ok) << shown;
        EXPECT_TRUE(run.has("Errors were found and repaired.")) << shown;
        EXPECT_EQ(after.label, planned->bytes);
        std::string fsck;
        fsck_image(card->image(), &fsck);
        EXPECT_EQ(fsck.find("Dirty bit"), std::string::npos) << fsck;
        record("repair of a 1 GB card labelled " + label + " with the dirty bit, " + who +
                   "; fsck.fat -n after: no dirty bit",
               before, after, shown);
    }
}
