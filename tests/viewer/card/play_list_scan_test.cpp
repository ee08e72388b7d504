// The play list's scan over generated cards and hand-made card folders.
#include "play_list_scan.h"

#include "card_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using card::PlayListFilters;

namespace {

// Type texts handed to the scan in the order driving normal, motion, shock, then parking; a name's
// type code picks among them, so DNF shows "Driving normal" and PSF "Parking shock".
const std::array<std::string, 6> kTexts = {"Driving normal", "Driving motion", "Driving shock",
                                           "Parking normal", "Parking motion", "Parking shock"};

class PlayListScan : public testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own root below a folder named after the process id, so separate runs
        // and separate tests do not meet in one folder.
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The mount folder's own name carries type codes and digits: nothing may be read from it.
        root_ = fs::temp_directory_path() / ("trevik_play_list_" + std::to_string(::getpid())) /
                (std::string(info->name()) + " PSF_20991231_235959");
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    // Removes the per-process folder above the root, not only the root itself.
    void TearDown() override { fs::remove_all(root_.parent_path()); }

    // A file of the given size below the recording folder.
    fs::path put(const std::string& relative, std::uintmax_t size = 4096) {
        const fs::path p = root_ / "Blackbox" / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(size, 'x');
        return p;
    }
    // Follows the dialog's route: find the recording folder below the root, scan it with the count
    // of its files for progress, and turn the found files into numbered rows; no folder gives no
    // rows.
    std::vector<card::PlayListRow> scan(const PlayListFilters& filters = {}) {
        const auto found = card::find_play_list_folder(root_);
        if (!found)
            return {};
        const fs::path folder = *found;
        return card::play_list_rows(
            card::scan_recording_folder(folder, filters, kTexts, card::CountFiles(folder)));
    }
    static std::vector<std::string> names(const std::vector<card::PlayListRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows)
            out.push_back(r.columns[4]);
        return out;
    }
    fs::path root_;
};

// Two channels write a front and a rear file with one start; only one row results, numbered 001
// and ticked, its date and time read from the name.
TEST_F(PlayListScan, FrontFileAndItsRearTwinGiveOneRow) {
    cardgen::CardSpec plan;
    plan.hours = {cardgen::CardTime{2013, 5, 21, 14, 0, 0}};
    plan.minutes = {0};
    plan.channels = 2;
    plan.seconds = 2;
    plan.recording_folder = "Blackbox";
    const auto written = cardgen::write_card(root_, plan);
    ASSERT_EQ(written.recordings.size(), 2u);
    ASSERT_GE(fs::file_size(written.recordings[0]), 1024u);

    const auto rows = scan();
    ASSERT_EQ(rows.size(), 1u);
    const std::array<std::string, 5> expected = {"001", "2013-05-21", "14:00:00", "Driving normal",
                                                 "20130521_140000_DNF.avi"};
    EXPECT_EQ(rows[0].columns, expected);
    EXPECT_TRUE(rows[0].checked);
}

// 1024 bytes is the least size kept: the 1023-byte and empty files are dropped.
TEST_F(PlayListScan, SmallestListedFileIs1024Bytes) {
    put("13/05/21/14/20130521_140000_DNF.avi", 1023);
    put("13/05/21/14/20130521_141000_DNF.avi", 1024);
    put("13/05/21/14/20130521_142000_DNF.avi", 0);
    EXPECT_EQ(names(scan()), std::vector<std::string>{"20130521_141000_DNF.avi"});
}

// Two files share the start 20130521_140000 and only the DNF one is listed; 140100 PSF has a
// different start and is listed too.
TEST_F(PlayListScan, SameStartWithAnotherTypeGivesTheFirstFound) {
    put("13/05/21/14/20130521_140000_DNF.avi");
    put("13/05/21/14/20130521_140000_PSF.avi");
    put("13/05/21/14/20130521_140100_PSF.avi");
    const auto rows = scan();
    ASSERT_EQ(names(rows), (std::vector<std::string>{"20130521_140000_DNF.avi", "20130521_140100_PSF.avi"}));
    EXPECT_EQ(rows[0].columns[3], "Driving normal");
    EXPECT_EQ(rows[1].columns[3], "Parking shock");
}

TEST_F(PlayListScan, ASkippedTwinStillHidesItsSameStartFollower) {
    // The small first file is dropped for its size, yet it was the one found first.
    put("13/05/21/14/20130521_140000_DNF.avi", 10);
    put("13/05/21/14/20130521_140000_DSF.avi");
    EXPECT_TRUE(scan().empty());
}

// Traced through the cases: the first flag lists all six types. Otherwise the second flag moves
// the choice from driving to parking, and the third, fourth and fifth choose normal, motion and
// shock, so with none of these three set nothing is listed.
TEST_F(PlayListScan, FiltersChooseTypes) {
    cardgen::CardSpec plan;
    plan.hours = {cardgen::CardTime{2014, 3, 15, 9, 0, 0}};
    plan.minutes = {0, 1, 2, 3, 4, 5};
    plan.types = {{0, cardgen::EventType::DrivingNormal}, {1, cardgen::EventType::DrivingMotion},
                  {2, cardgen::EventType::DrivingShock},  {3, cardgen::EventType::ParkingNormal},
                  {4, cardgen::EventType::ParkingMotion}, {5, cardgen::EventType::ParkingShock}};
    plan.seconds = 1;
    plan.logs = false;
    plan.recording_folder = "blackbox"; // found without regard to case
    cardgen::write_card(root_, plan);

    struct Case {
        PlayListFilters filters;
        std::vector<std::string> types;
    } cases[] = {
        {{true, true, false, false, false}, {"DN", "DM", "DS", "PN", "PM", "PS"}},
        {{false, true, false, false, true}, {"PS"}},
        {{false, false, false, false, true}, {"DS"}},
        {{false, false, true, true, false}, {"DN", "DM"}},
        {{false, true, true, true, true}, {"PN", "PM", "PS"}},
        {{false, true, false, false, false}, {}},
    };
    for (const Case& c : cases) {
        const auto got = scan(c.filters);
        std::vector<std::string> types;
        for (const auto& r : got)
            types.push_back(r.columns[4].substr(16, 2));
        EXPECT_EQ(types, c.types) << "all " << c.filters.all << " parking " << c.filters.parking;
    }
}

// Numbers are given after sorting by the date and time read from the name, so the file in folder
// 22, named for the 20th, comes first as 001.
TEST_F(PlayListScan, NumbersFollowTheSortedOrder) {
    // Walk order (folder names) differs from the order of the names' times.
    put("13/05/21/09/20130521_160000_DNF.avi");
    put("13/05/21/10/20130521_080000_PNF.avi");
    put("13/05/22/01/20130520_235959_DMF.avi");
    const auto rows = scan();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].columns[0], "001");
    EXPECT_EQ(rows[0].columns[4], "20130520_235959_DMF.avi");
    EXPECT_EQ(rows[1].columns[0], "002");
    EXPECT_EQ(rows[1].columns[4], "20130521_080000_PNF.avi");
    EXPECT_EQ(rows[2].columns[0], "003");
    EXPECT_EQ(rows[2].columns[4], "20130521_160000_DNF.avi");
}

TEST_F(PlayListScan, EqualTimesKeepTheWalkOrder) {
    // Same date and time texts, different names: both listed, in walk order, not name order.
    put("13/05/21/14/20130521_140000_PNF.avi");
    put("13/05/21/15/20130521_140000XDNF.avi");
    EXPECT_EQ(names(scan()),
              (std::vector<std::string>{"20130521_140000_PNF.avi", "20130521_140000XDNF.avi"}));
}

// The start is compared across hour folders, not only within one.
TEST_F(PlayListScan, SameStartInTheNextFolderIsDroppedToo) {
    put("13/05/21/14/20130521_140000_PNF.avi");
    put("13/05/21/15/20130521_140000_DNF.avi");
    EXPECT_EQ(names(scan()), std::vector<std::string>{"20130521_140000_PNF.avi"});
}

// Only names with the exact front code, found exactly at the hour level, are listed; CountFiles
// still counts all six files put, listed or not.
TEST_F(PlayListScan, OnlyFrontFilesOfTheHourLevel) {
    put("13/05/21/14/20130521_140000_DNB.avi");    // rear camera
    put("13/05/21/14/20130521_140100_dnf.avi");    // codes are matched exactly
    put("13/05/21/20130521_140200_DNF.avi");       // day level
    put("13/05/21/14/05/20130521_140300_DNF.avi"); // below the hour level
    put("13/05/21/14/log.txt");
    put("13/05/21/14/20130521_140400_DNF.avi");
    EXPECT_EQ(names(scan()), std::vector<std::string>{"20130521_140400_DNF.avi"});
    EXPECT_EQ(card::CountFiles(root_ / "Blackbox"), 6);
}

// Under Blackbox there is one file and three links (a folder, a file and the loop), which gives
// the count of 4; no link is followed, so the loop does not trap the walk.
TEST_F(PlayListScan, SymbolicLinksAreNotFollowed) {
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside / "14");
    std::ofstream(outside / "14" / "20130521_150000_DNF.avi") << std::string(2000, 'x');
    put("13/05/21/14/20130521_140000_DNF.avi");
    fs::create_directory_symlink(outside / "14", root_ / "Blackbox/13/05/21/15");
    fs::create_symlink(outside / "14" / "20130521_150000_DNF.avi",
                       root_ / "Blackbox/13/05/21/14/20130521_145900_DNF.avi");
    fs::create_directory_symlink(root_ / "Blackbox", root_ / "Blackbox/13/loop"); // a loop
    EXPECT_EQ(names(scan()), std::vector<std::string>{"20130521_140000_DNF.avi"});
    EXPECT_EQ(card::CountFiles(root_ / "Blackbox"), 4); // links count as entries only
}

// Without a Blackbox folder the finder gives nothing and CountFiles gives 0.
TEST_F(PlayListScan, MissingFolderGivesNothing) {
    EXPECT_FALSE(card::find_play_list_folder(root_));
    EXPECT_TRUE(scan().empty());
    EXPECT_EQ(card::CountFiles(root_ / "Blackbox"), 0);
}

// Pieces come from fixed positions, and short names give empty pieces: "DNF.avi" gives the date
// pieces "DNF.", "av" and "i" and no time pieces, so "::".
TEST(PlayListTexts, DateAndTimeFromFixedPositionsOfTheName) {
    struct Case {
        std::string name, date, time;
    } cases[] = {
        {"20130521_140000_DNF.avi", "2013-05-21", "14:00:00"},
        {"DNF.avi", "DNF.-av-i", "::"},
        {"20130521_14DNF", "2013-05-21", "14:DN:F"},
        {"", "--", "::"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(card::play_list_date_text(c.name), c.date) << c.name;
        EXPECT_EQ(card::play_list_time_text(c.name), c.time) << c.name;
    }
}

// Numbers are zero-padded to three digits, and longer numbers are kept whole.
TEST(PlayListTexts, NumbersHaveAtLeastThreeDigits) {
    EXPECT_EQ(card::play_list_number_text(1), "001");
    EXPECT_EQ(card::play_list_number_text(7), "007");
    EXPECT_EQ(card::play_list_number_text(100), "100");
    EXPECT_EQ(card::play_list_number_text(1234), "1234");
}

// With five files counted, progress rises by 20 per file and ends at 99, never reaching 100 during
// the scan.
TEST_F(PlayListScan, ProgressStaysBelowAHundred) {
    for (int m = 0; m < 5; ++m)
        put("13/05/21/14/20130521_14" + std::to_string(10 + m) + "00_DNF.avi");
    const fs::path folder = root_ / "Blackbox";
    std::vector<int> seen;
    card::scan_recording_folder(folder, {}, kTexts, card::CountFiles(folder),
                                [&](int p) { seen.push_back(p); });
    EXPECT_EQ(seen, (std::vector<int>{19, 39, 59, 79, 99}));
}

} // namespace
