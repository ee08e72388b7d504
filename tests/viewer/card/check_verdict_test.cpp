// One judgement of a check, whichever route ran it: fsck.fat's lines read as faults or as the one
// harmless warning (FAT32 with fewer than 65,525 clusters), a card that could not be read told as
// such, and the closing lines the check page shows for each thing a route can see.
#include "card_check.h"
#include "card_format.h"
#include "check_verdict.h"
#include "child_process.h"
#include "fat_image_support.h"
#include "fsck_output.h"
#include "service_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using card::CheckSeen;
using card::FsckLook;
using card::RepairRun;
using State = card::FsckLook::State;

namespace {

// Expected fault texts: fsck.fat's warning without "Warning: ", its two lines joined by one space,
// so kRootAreaToo gives kInChain.
constexpr const char* kInChain =
    "FAT32 root dir is in a cluster chain, but a separate root dir area is defined. Cannot fix this easily.";
// A one-line warning; its fault is the line without its prefix.
constexpr const char* kNotInChain = "FAT32 root dir not in cluster chain! Compatibility mode...";

// fsck.fat 4.2's lines as it writes them (its warnings come on its error stream, here after the
// count, as a shared pipe shows them without a line buffer).
const std::vector<std::string> kSmallClusters = {
    "Warning: Filesystem is FAT32 according to fat_length and fat32_length fields,",
    "  but has only 9594 clusters, less than the required minimum of 65525.",
    "  This may lead to problems on some systems."};
// Continuation lines start with two blanks, which the joined fault text must not keep.
const std::vector<std::string> kRootAreaToo = {
    "Warning: FAT32 root dir is in a cluster chain, but a separate root dir",
    "  area is defined. Cannot fix this easily."};

// Concatenates line groups in order, so a row can put the warnings before or after the count line.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A sparse FAT32 image without a label (fsck.fat then ends with 0 under the warnings), its boot
// sector and backup given a root folder area of root_entries entries and the root cluster.
fs::path root_area_card(const fs::path& folder, const std::string& name, unsigned root_entries,
                        std::optional<std::uint32_t> root_cluster = std::nullopt) {
    // An empty file resized to 300 MB stays sparse. With 512-byte sectors and 64 per cluster,
    // mkfs.fat gives 32 KB clusters, about 9600 of them, fewer than 65525, which brings the
    // small-cluster warning.
    const fs::path image = folder / (name + ".img");
    std::ofstream(image, std::ios::binary).close();
    fs::resize_file(image, 300ull << 20);
    EXPECT_EQ(card::run_program({card::find_program("mkfs.fat").string(), "-F", "32", "-S", "512", "-s", "64",
                                 image.string()},
                                nullptr, nullptr),
              0);
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    // The boot sector and its backup at sector 6 get the same bytes, so the two copies still
    // match.
    for (const off_t base : {off_t(0), off_t(6 * 512)}) {
        // Root entry count as two little-endian bytes at offset 17: 512 is written as 0x00, 0x02.
        const unsigned char entries[2] = {static_cast<unsigned char>(root_entries & 0xFF),
                                          static_cast<unsigned char>(root_entries >> 8)};
        EXPECT_EQ(::pwrite(fd, entries, 2, base + 17), 2);
        // A given root cluster overwrites the one mkfs.fat wrote at 44; 0 leaves the root folder
        // in no chain.
        if (root_cluster) {
            unsigned char c[4];
            for (int i = 0; i < 4; ++i)
                c[i] = static_cast<unsigned char>(*root_cluster >> (8 * i));
            EXPECT_EQ(::pwrite(fd, c, 4, base + 44), 4);
        }
    }
    ::close(fd);
    return image;
}

} // namespace

TEST(FsckOutput, OnlyTheSmallClusterWarningIsHarmless) {
    const std::string summary = "/dev/sdb1: 0 files, 1/9594 clusters";
    struct Row {
        std::string what;
        std::vector<std::string> lines;
        std::vector<std::string> faults;
        bool unreadable;
    };
    // Each row holds fsck.fat's lines and what FsckOutput must make of them: its faults and
    // whether the card was unreadable.
    const Row rows[] = {
        {"the small-cluster warning alone",
         joined({{"fsck.fat 4.2 (2021-01-31)", summary}, kSmallClusters}),
         {},
         false},
        {"a root folder in a chain and a root area too",
         joined({{"fsck.fat 4.2 (2021-01-31)", summary}, kRootAreaToo, kSmallClusters}),
         {kInChain},
         false},
        {"a root folder in no chain",
         {"fsck.fat 4.2 (2021-01-31)", summary, std::string("Warning: ") + kNotInChain},
         {kNotInChain},
         false},
        {"the small-cluster warning first, then the root area",
         joined({{"fsck.fat 4.2 (2021-01-31)"}, kSmallClusters, kRootAreaToo, {summary}}),
         {kInChain},
         false},
        {"a card removed: fsck.fat read nothing",
         {"fsck.fat 4.2 (2021-01-31)", "Got 0 bytes instead of 512 at 0"},
         {"Got 0 bytes instead of 512 at 0"},
         true},
        {"a card failing a read",
         {"fsck.fat 4.2 (2021-01-31)", "Read 512 bytes at 0: Input/output error"},
         {"Read 512 bytes at 0: Input/output error"},
         true},
        {"a device gone before fsck.fat opened it",
         {"fsck.fat 4.2 (2021-01-31)", "open: No such file or directory"},
         {"open: No such file or directory"},
         true},
        {"a volume that is no FAT",
         {"fsck.fat 4.2 (2021-01-31)", "Logical sector size is zero."},
         {"Logical sector size is zero."},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        card::FsckOutput out;
        out.AddAll(row.lines);
        EXPECT_EQ(out.faults(), row.faults);
        EXPECT_EQ(out.unreadable(), row.unreadable);
        // Only a run that read the card and got past its layout is finished, so the unreadable
        // rows and the no-FAT row are not.
        EXPECT_EQ(out.finished(), !row.unreadable && row.what != "a volume that is no FAT");
    }
    // A repair the service reports as failed, quoting warnings alone, tells nothing of what the tool
    // did, whichever warnings they are: the card is checked again.
    const std::string text =
        "Error reparing filesystem on /dev/loop0: Process reported exit code 1: " + kRootAreaToo[0] + "\n" +
        kRootAreaToo[1] + "\n";
    // A service error that quotes nothing after its own prefix but the root-area warning's two
    // lines counts as warnings alone.
    EXPECT_TRUE(card::repair_reported_only_warnings(text));
    // Lines that end an fsck.fat run are told apart from lines it writes while repairing, such as
    // a reclaim count.
    for (const char* closing : {"Leaving filesystem unchanged.", "*** Filesystem was changed ***",
                                "Writing changes.", "Performing changes."})
        EXPECT_TRUE(card::is_closing_words(closing)) << closing;
    EXPECT_FALSE(card::is_closing_words("Reclaimed 3 unused clusters (12288 bytes) in 1 chain."));
}

// The service route cannot see fsck.fat's warnings (it exits with 0 under them): it reads the boot
// sector and names the same fault in the same words.
TEST(FsckOutput, TheBootSectorNamesTheFaultFsckWarnsOf) {
    // Skipped, not failed, when dosfstools is not installed.
    if (card::find_program("mkfs.fat").empty() || card::find_program("fsck.fat").empty())
        GTEST_SKIP() << "dosfstools missing";
    card_test::TempFolder folder;
    struct Row {
        std::string what;
        unsigned entries;
        std::optional<std::uint32_t> root_cluster;
        std::string fault;
    };
    // Root entries 0 is how mkfs.fat leaves FAT32; 512 adds a root area; root cluster 0 also takes
    // the root out of every chain.
    for (const Row& row : {Row{"as mkfs.fat made it", 0, std::nullopt, ""},
                           Row{"a root area of 512 entries too", 512, std::nullopt, kInChain},
                           Row{"a root area and no root cluster", 512, 0u, kNotInChain}}) {
        SCOPED_TRACE(row.what);
        // Each row gets its own image name (layout0, layout512, layout512c) in the shared folder.
        const fs::path image = root_area_card(
            folder.path, "layout" + std::to_string(row.entries) + (row.root_cluster ? "c" : ""), row.entries,
            row.root_cluster);
        unsigned char boot[512];
        const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::pread(fd, boot, sizeof boot, 0), 512);
        ::close(fd);
        // The boot sector alone must name the fault fsck.fat warns of, and nothing for the
        // untouched image.
        EXPECT_EQ(card::boot_sector_layout_fault(boot), row.fault);
        std::vector<std::string> lines;
        // With -n fsck.fat leaves the image unchanged; only its lines are used, not its exit code.
        card::run_program({card::find_program("fsck.fat").string(), "-n", image.string()}, &lines, nullptr);
        card::FsckOutput out;
        out.AddAll(lines);
        // The untouched image only warns of small clusters, which is no fault, so faults are
        // compared only where one is expected.
        if (!row.fault.empty()) {
            ASSERT_FALSE(out.faults().empty());
            EXPECT_EQ(out.faults().front(), row.fault);
        }
    }
}

// On the direct route: fsck.fat ends with 0 and the small-cluster warning besides, and the check
// still does not call the card consistent; a repair cannot mend it.
TEST(CardCheck, ABootSectorWithARootAreaTooIsNotConsistent) {
    if (card::find_program("mkfs.fat").empty() || card::find_program("fsck.fat").empty())
        GTEST_SKIP() << "dosfstools missing";
    card_test::TempFolder folder;
    const fs::path image = root_area_card(folder.path, "rootarea", 512);
    std::vector<std::string> lines;
    // fsck.fat exits 0 under the root-area warning, so its exit code alone would call this card
    // sound.
    EXPECT_EQ(
        card::run_program({card::find_program("fsck.fat").string(), "-n", image.string()}, &lines, nullptr),
        0);
    // false gives a check that only reports, true one that repairs, as their expected closing
    // lines show.
    const card_test::CheckRun check = card_test::check_image(image, false);
    EXPECT_FALSE(check.has("The file system is consistent.")) << check.text();
    EXPECT_EQ(check.lines.back(), "Errors were found; they were not corrected.") << check.text();
    const card_test::CheckRun repair = card_test::check_image(image, true);
    EXPECT_FALSE(repair.ok) << repair.text();
    EXPECT_EQ(repair.lines.back(), std::string("Errors remain after the repair: ") + kInChain)
        << repair.text();
    // The small-cluster warning alone still leaves a card consistent.
    const fs::path sound = root_area_card(folder.path, "sound", 0);
    const card_test::CheckRun clean = card_test::check_image(sound, false);
    EXPECT_TRUE(clean.ok) << clean.text();
    EXPECT_EQ(clean.lines.back(), "The file system is consistent.") << clean.text();
}

// A card that is gone when the check starts is told as a card that cannot be read.
TEST(CardCheck, ACardThatCannotBeReadIsToldSo) {
    if (card::find_program("fsck.fat").empty())
        GTEST_SKIP() << "dosfstools missing";
    card_test::TempFolder folder;
    // A zero-byte image: fsck.fat gets 0 bytes for the boot sector, which the check reports as a
    // card that may have been removed.
    const fs::path empty = folder.path / "removed.img";
    std::ofstream(empty, std::ios::binary).close();
    const card_test::CheckRun run = card_test::check_image(empty, true);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.lines.back(), "The card could not be read: it may have been removed.") << run.text();
}

// What each route can see, and the one verdict of it.
TEST(CheckVerdict, OneJudgementWhicheverRouteRanTheCheck) {
    // One fsck.fat run as seen: its state and reason text, empty by default.
    auto look = [](State state, std::string why = {}) { return FsckLook{state, std::move(why)}; };
    const std::string dirty = "Dirty bit is set. Fs was not properly unmounted and some data may be corrupt.";
    struct Row {
        std::string what;
        CheckSeen seen;
        bool ok;
        std::vector<std::string> lines;
    };
    // Fills a CheckSeen: whether errors are to be corrected, the first look, how a repair ran, the
    // look after it, the repair's own words and the files it cut.
    auto seen = [](bool correct, FsckLook check, RepairRun repair = RepairRun::none, FsckLook after = {},
                   std::string repair_why = {}, std::vector<std::string> cut = {}) {
        CheckSeen s;
        s.correct_errors = correct;
        s.check = std::move(check);
        s.repair = repair;
        s.after = std::move(after);
        s.repair_why = std::move(repair_why);
        s.cut_files = std::move(cut);
        return s;
    };
    // Both a differing backup and faults left uncorrected on request still count as ok. A card
    // lost during the service's repair gets the same line as an unreadable card on the direct
    // route. A changed volume adds the repair's words, and files cut by a repair add a line even
    // when the card was lost afterwards.
    const Row rows[] = {
        {"clean", seen(true, look(State::clean)), true, {"The file system is consistent."}},
        {"fsck could not be started",
         seen(true, look(State::not_run, "no such program")),
         false,
         {"The check could not be done: no such program."}},
        {"fsck stopped half-way",
         seen(true, look(State::incomplete, "Logical sector size is zero.")),
         false,
         {"The check could not be done: Logical sector size is zero."}},
        {"the card could not be read",
         seen(true, look(State::unreadable, "Got 0 bytes instead of 512 at 0")),
         false,
         {"The card could not be read: it may have been removed."}},
        {"only the backup boot sector differs",
         seen(true, look(State::backup_differs, card::kBackupFault)),
         true,
         {"The boot sector's backup differs from the boot sector; a repair does not change this, a format "
          "does."}},
        {"faults, not to be corrected",
         seen(false, look(State::faulty, dirty)),
         true,
         {"Errors were found; they were not corrected."}},
        {"faults corrected by the check itself, clean after",
         seen(true, look(State::faulty, dirty), RepairRun::in_check, look(State::clean), {}, {"/A.AVI"}),
         true,
         {"Errors were found and repaired.", "The repair cut short or removed this file: /A.AVI."}},
        {"the service's repair done, clean after",
         seen(true, look(State::faulty), RepairRun::done, look(State::clean)),
         true,
         {"Errors were found and repaired."}},
        {"faults remain after the repair",
         seen(true, look(State::faulty, dirty), RepairRun::in_check, look(State::faulty, kInChain)),
         false,
         {std::string("Errors remain after the repair: ") + kInChain}},
        {"the card removed after the repair was written",
         seen(true, look(State::faulty, dirty), RepairRun::in_check,
              look(State::unreadable, "Got 0 bytes instead of 512 at 0"), {}, {"/A.AVI"}),
         false,
         {"Errors were found and the repair ran, but the card could not be read afterwards: it may have been "
          "removed.",
          "The repair cut short or removed this file: /A.AVI."}},
        {"the card removed while the service repaired it: one verdict with the direct route's",
         seen(true, look(State::faulty), RepairRun::card_lost, {},
              "the card holds no file system the system can use"),
         false,
         {"The card could not be read: it may have been removed."}},
        {"the service's repair refused",
         seen(true, look(State::faulty), RepairRun::failed, {}, "authorisation refused"),
         false,
         {"Errors were found; the repair could not be done: authorisation refused."}},
        {"the repair changed the volume, no check after",
         seen(true, look(State::faulty), RepairRun::changed, look(State::not_run, "timed out"),
              "Writing changes."),
         false,
         {"Errors were found and the repair changed the volume, but it could not be checked again: timed "
          "out.",
          "What the repair reported: Writing changes."}},
        {"the repair ended with warnings, no check after",
         seen(true, look(State::faulty), RepairRun::ended, look(State::not_run, "timed out")),
         false,
         {"Errors were found and the repair ended, but the card could not be checked again: timed out."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // judge_check must give this ok and exactly these lines, in this order.
        const card::CheckVerdict v = card::judge_check(row.seen);
        EXPECT_EQ(v.ok, row.ok);
        EXPECT_EQ(v.lines, row.lines);
    }
}
