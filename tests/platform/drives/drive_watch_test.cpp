/*
 * These tests check DriveWatch, which polls a table-reading function at a set interval and calls a
 * report function with a mask of the letters that have disappeared, one bit per letter at bit
 * letter minus 'A'. FakeTable gives the watch a table that the test replaces under a mutex and
 * collects the masks reported. Because it counts reads, a test can wait for several polls of a
 * changed table before asserting that nothing was reported. Further tests cover stopping: early,
 * twice, from inside the callback, and by destruction. A constructor taking no reader watches the
 * process's own DriveTable.
 */
#include "platform/drives/drive_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace plat;
using namespace std::chrono_literals;

namespace {

// Gives each letter a removable FAT32 drive with its own root and device_key, so entries for
// different letters differ in every field.
Drive drive(char letter) {
    Drive d;
    d.letter = letter;
    d.root = std::string("/media/") + letter;
    d.file_system = "FAT32";
    d.removable = true;
    d.device_key = std::string("key-") + letter;
    return d;
}

// A table the test changes and the watch reads, with what the watch reported.
class FakeTable {
public:
    explicit FakeTable(std::vector<Drive> drives) : drives_(std::move(drives)) {}

    // Each read is counted and wakes any waiter, so reports_after_reads can tell how many polls
    // have happened.
    std::vector<Drive> read() {
        std::lock_guard lock(mutex_);
        ++reads_;
        changed_.notify_all();
        return drives_;
    }
    void set(std::vector<Drive> drives) {
        std::lock_guard lock(mutex_);
        drives_ = std::move(drives);
        // Marks the read count at the change, so that later waits count only reads of the new
        // table.
        reads_at_change_ = reads_;
    }
    void report(std::uint32_t mask) {
        std::lock_guard lock(mutex_);
        masks_.push_back(mask);
        changed_.notify_all();
    }
    // Waits until a report arrives; the generous bound only keeps a broken watch from hanging.
    std::vector<std::uint32_t> wait_for_report() {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups; on timeout the wait returns whatever has
        // arrived, possibly nothing, which then fails the comparison.
        changed_.wait_for(lock, 30s, [&] { return !masks_.empty(); });
        // Emptying masks_ here means the next wait sees only reports made afterwards.
        return std::exchange(masks_, {});
    }
    // Waits until the watch has read the changed table several times, then gives the reports.
    std::vector<std::uint32_t> reports_after_reads(int reads) {
        std::unique_lock lock(mutex_);
        // Gives the watch that many polls of the changed table; a report made on any of them is in
        // masks_ by the time the reads are counted.
        changed_.wait_for(lock, 30s, [&] { return reads_ >= reads_at_change_ + reads; });
        return std::exchange(masks_, {});
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Drive> drives_;
    std::vector<std::uint32_t> masks_;
    int reads_ = 0;
    int reads_at_change_ = 0;
};

struct WatchCase {
    const char* name;
    std::vector<char> before;
    std::vector<char> after;
    std::uint32_t expected; // 0: nothing reported
};

class DriveWatchReports : public testing::TestWithParam<WatchCase> {};

std::vector<Drive> table_of(const std::vector<char>& letters) {
    std::vector<Drive> drives{drive('C')};
    for (char l : letters)
        drives.push_back(drive(l));
    return drives;
}

// The watch is built on the "before" table, and the table is switched to "after" once the watch is
// already running.
TEST_P(DriveWatchReports, UnitMaskOfRemovedLetters) {
    const WatchCase& c = GetParam();
    FakeTable table(table_of(c.before));
    DriveWatch watch([&] { return table.read(); }, [&](std::uint32_t mask) { table.report(mask); }, 5ms);
    table.set(table_of(c.after));
    if (c.expected) {
        EXPECT_EQ(table.wait_for_report(), std::vector<std::uint32_t>{c.expected});
    } else {
        // Cases with no removal must stay silent through three polls of the new table.
        EXPECT_TRUE(table.reports_after_reads(3).empty());
    }
}

// Expected masks use D=3, E=4, F=5 and G=6: losing D and G while keeping E gives 8 + 64 = 72 =
// 0b1001000. An added drive gives no report.
INSTANTIATE_TEST_SUITE_P(Cases, DriveWatchReports,
                         testing::Values(WatchCase{"card_E_removed", {'E'}, {}, 1u << 4},
                                         WatchCase{"other_F_removed", {'E', 'F'}, {'E'}, 1u << 5},
                                         WatchCase{"two_removed_at_once", {'D', 'E', 'G'}, {'E'}, 0b1001000u},
                                         WatchCase{"drive_added", {'E'}, {'E', 'F'}, 0},
                                         WatchCase{"unchanged", {'E'}, {'E'}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// E's removal is reported once; F's later removal comes as a separate report with only its own
// bit.
TEST(DriveWatch, EachRemovalReportedOnce) {
    FakeTable table(table_of({'E', 'F'}));
    DriveWatch watch([&] { return table.read(); }, [&](std::uint32_t mask) { table.report(mask); }, 5ms);
    table.set(table_of({'F'}));
    EXPECT_EQ(table.wait_for_report(), std::vector<std::uint32_t>{1u << 4});
    EXPECT_TRUE(table.reports_after_reads(3).empty());
    table.set({drive('C')});
    EXPECT_EQ(table.wait_for_report(), std::vector<std::uint32_t>{1u << 5});
}

// The poll interval is an hour, so finishing within 30 s shows that stop, and the destructor after
// it, interrupt the wait. A second stop is harmless.
TEST(DriveWatch, StopsPromptlyAndReportsNothingAfterwards) {
    FakeTable table(table_of({'E'}));
    auto begin = std::chrono::steady_clock::now();
    {
        // An hour between polls: only the stop wake-up can end the wait.
        DriveWatch watch([&] { return table.read(); }, [&](std::uint32_t mask) { table.report(mask); }, 1h);
        watch.stop();
        table.set({drive('C')});
        watch.stop();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
    // With zero reads required the wait returns at once, so this checks that nothing was reported
    // after stop.
    EXPECT_TRUE(table.reports_after_reads(0).empty());
}

// The callback stops its own watch and then reports; self is set before the table changes, so the
// first removal already finds it set.
TEST(DriveWatch, StopFromTheCallbackEndsTheThread) {
    FakeTable table(table_of({'E'}));
    DriveWatch* self = nullptr;
    DriveWatch watch([&] { return table.read(); },
                     [&](std::uint32_t mask) {
                         self->stop();
                         table.report(mask);
                     },
                     5ms);
    self = &watch;
    table.set({drive('C')});
    EXPECT_EQ(table.wait_for_report(), std::vector<std::uint32_t>{1u << 4});
}

// The demo's card is a folder: renaming it while the viewer watches is taking the card out.
TEST(DriveWatch, ProcessTableReportsATestCardWhoseFolderWasRenamed) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("plat_drive_watch_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "card");
    std::filesystem::create_directories(dir / "other");
    ::setenv("TREVIK_DRIVES",
             ("E=" + (dir / "card").string() + ",FAT32,removable;F=" + (dir / "other").string() + ",FAT32")
                 .c_str(),
             1);
    {
        FakeTable reports({});
        // This constructor takes no reader and watches the table built from TREVIK_DRIVES;
        // FakeTable here only collects the reports.
        DriveWatch watch([&](std::uint32_t mask) { reports.report(mask); }, 5ms);
        // Renaming E's folder while polling every 5 ms is enough for the watch to report E.
        std::filesystem::rename(dir / "card", dir / "card-taken-out");
        EXPECT_EQ(reports.wait_for_report(), std::vector<std::uint32_t>{1u << ('E' - 'A')});
    }
    ::unsetenv("TREVIK_DRIVES");
    std::filesystem::remove_all(dir);
}

TEST(DriveWatch, ProcessTableWatchStartsAndStopsPromptly) {
    ::setenv("TREVIK_DRIVES", "E=/tmp,FAT32,removable", 1);
    auto begin = std::chrono::steady_clock::now();
    {
        // Starting and destroying a watch on the process table with an hour's interval must finish
        // well within 30 s.
        DriveWatch watch([](std::uint32_t) {}, 1h);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
    ::unsetenv("TREVIK_DRIVES");
}

} // namespace
