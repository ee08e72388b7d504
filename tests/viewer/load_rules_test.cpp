// Rules of the main window's load, removal, capture and update commands, without a window.
#include "viewer/load_rules.h"
#include "viewer/update_launcher.h"

#include "civil_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each recorder name carries date, time and a three-letter type, and the test expects them back as
// separate row texts. For example, 20120202_102030_PSB gives 2012-02-02, 10:20:30 and the
// parking-shock key.
TEST(SingleFileRow, RecorderNamesGiveDateTimeTypeAndKey) {
    struct Case {
        const char* name;
        const char* date;
        const char* time;
        const char* type_key;
    };
    const Case cases[] = {
        {"20120202_102030_PSB.avi", "2012-02-02", "10:20:30", "IDS_CAPTION_MODE_PARKING_SHOCK_TARSEL"},
        {"20140315_093012_DNF.avi", "2014-03-15", "09:30:12", "IDS_CAPTION_MODE_DRIVING_NORMAL_TARSEL"},
        {"20140315_235959_DMR.avi", "2014-03-15", "23:59:59", "IDS_CAPTION_MODE_DRIVING_MOTION_TARSEL"},
        {"20491231_000000_PNL.avi", "2049-12-31", "00:00:00", "IDS_CAPTION_MODE_PARKING_NORMAL_TARSEL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto row = single_file_row(c.name);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->date, c.date);
        EXPECT_EQ(row->time, c.time);
        EXPECT_EQ(row->type_key, c.type_key);
        // Character 21 of a current name is no digit: the control is asked for tile -1.
        EXPECT_EQ(row->select_pos, -1);
    }
    // The expected minute key takes the year less 2000 and a zero-based month, so 2012-02-02 10:20
    // becomes (12, 1, 2, 10, 20).
    EXPECT_EQ(single_file_row("20120202_102030_PSB.avi")->minute_key, trevik::minute_key(12, 1, 2, 10, 20));
}

// Each name is refused: empty or cut short, the wrong extension, an unknown type letter, a doubled
// extension, or month 13.
TEST(SingleFileRow, NamesOutsideTheRuleGiveNothing) {
    for (const char* name :
         {"", "x.avi", "2012", "20120202_1020", "20120202_102030_PSB.mp4", "20120202_102030_XSB.avi",
          "holiday.avi", "20120202_102030_PSB.avi.avi", "20121302_102030_PSX.avi"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(single_file_row(name));
    }
}

TEST(RowMinuteKey, ParsesRowTextsAndRefusesShortOnes) {
    EXPECT_EQ(row_minute_key("2014-03-15", "09:07:00"), trevik::minute_key(14, 2, 15, 9, 7));
    EXPECT_FALSE(row_minute_key("2014-03", "09:07:00"));
    EXPECT_FALSE(row_minute_key("2014-03-15", "09:"));
    // Month 00 has no zero-based value, so it is refused like the malformed texts.
    EXPECT_FALSE(row_minute_key("2014-00-15", "09:07:00"));
    EXPECT_FALSE(row_minute_key("20x4-03-15", "09:07:00"));
}

// Keys come back sorted with duplicates dropped: 5, 5, 7, 7, 7, 9, 6 gives 5, 6, 7, 9. Empty input
// gives an empty list.
TEST(LoadMinuteKeys, AscendingWithoutRepeats) {
    const std::int32_t rows[] = {5, 5, 7, 7, 7, 9, 6};
    EXPECT_EQ(load_minute_keys(rows), (std::vector<std::int32_t>{5, 6, 7, 9}));
    EXPECT_TRUE(load_minute_keys({}).empty());
}

// The first argument is the total and the second the count done. A zero total gives nothing.
// Otherwise the expected value is one below the whole percent, floored at 0 and capped at 99: 1 of
// 10 gives 9, 2 of 3 gives 65, and 20 of 10 gives 99.
TEST(ScanProgress, PercentWithinBounds) {
    EXPECT_FALSE(scan_progress_percent(0, 0));
    EXPECT_FALSE(scan_progress_percent(0, 5));
    EXPECT_EQ(scan_progress_percent(10, 0), 0);
    EXPECT_EQ(scan_progress_percent(10, 1), 9);
    EXPECT_EQ(scan_progress_percent(10, 10), 99);
    EXPECT_EQ(scan_progress_percent(3, 2), 65);
    EXPECT_EQ(scan_progress_percent(10, 20), 99);
    // Here count times 100 exceeds 32 bits, yet the result must still be 99.
    EXPECT_EQ(scan_progress_percent(2000000000, 2000000000), 99);
}

// The year is offset by 2000 and the month is zero-based, so (12, 1, ...) names 2012-02.
TEST(CaptureFileName, FourDigitYearAndTimeDigits) {
    EXPECT_EQ(capture_file_name(12, 1, 2, 10, 20, 30), "2012-02-02-102030");
    EXPECT_EQ(capture_file_name(0, 0, 1, 0, 0, 0), "2000-01-01-000000");
}

// Builds a drive record for the tests below. Only the letter and mount root vary; the file system
// is always FAT32.
plat::Drive drive(char letter, const char* root) {
    plat::Drive d;
    d.letter = letter;
    d.root = root;
    d.file_system = "FAT32";
    return d;
}

// The deepest mount root that is a whole-folder prefix wins. /media/card2 does not match
// /media/card, a trailing slash on a root is ignored, and .. is resolved before matching.
TEST(DriveHolding, LongestMountFolderThatContainsTheFile) {
    const std::vector<plat::Drive> drives = {drive('C', "/home/u"), drive('D', "/media/card"),
                                             drive('E', "/media/card2"), drive('F', "/media/card/inner/")};
    EXPECT_EQ(drive_holding("/media/card/blackbox/a.avi", drives)->letter, 'D');
    EXPECT_EQ(drive_holding("/media/card2/a.avi", drives)->letter, 'E');
    EXPECT_EQ(drive_holding("/media/card/inner/a.avi", drives)->letter, 'F');
    EXPECT_EQ(drive_holding("/media/card/x/../inner/a.avi", drives)->letter, 'F');
    // The home folder is no volume; a file elsewhere has no card.
    EXPECT_FALSE(drive_holding("/home/u/a.avi", drives));
    EXPECT_FALSE(drive_holding("/tmp/a.avi", drives));
}

// Drive letters map to bits from A at bit 0, so E is bit 4. Other set bits do not matter, and
// letter 0 matches nothing even with every bit set.
TEST(RemovalTakesCard, OnlyTheCardsOwnBit) {
    EXPECT_TRUE(removal_takes_card(1u << 4, 'E'));
    EXPECT_TRUE(removal_takes_card((1u << 4) | (1u << 5), 'E'));
    EXPECT_FALSE(removal_takes_card(1u << 5, 'E'));
    EXPECT_FALSE(removal_takes_card(0, 'E'));
    EXPECT_FALSE(removal_takes_card(~0u, 0));
}

// The digits are taken from the high and low 16-bit halves of each version word: 0x00010002 and
// 0x00030004 give 1234. A dr= line follows only when a drive is given.
TEST(UpdateCheckerArguments, VersionLineThenTheDrive) {
    EXPECT_EQ(update_checker_arguments(0x00010000, 0x00000000, {}), "v=1000\n");
    EXPECT_EQ(update_checker_arguments(0x00010002, 0x00030004, {drive('E', "/media/card")}),
              "v=1234\ndr=E\n");
}

// The real launcher starts the program with the argument as one argv entry and no shell: touch, in
// the checker's place, makes exactly one file, named by the whole argument.
TEST(ProcessUpdateLauncher, StartsTheProgramWithOneVerbatimArgument) {
    // The folder name includes the process id so that concurrent runs do not share it.
    const fs::path folder = fs::temp_directory_path() / ("trevik_launcher_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const fs::path program = folder / "Tarsel_Bendro_update";
    // touch is copied under the checker's name, so a successful start leaves a file named by its
    // argument.
    fs::copy_file("/usr/bin/touch", program);
    fs::permissions(program, fs::perms::owner_all);
    const plat::HeldFolder held = plat::HeldFolder::open(folder);
    ProcessUpdateLauncher launcher;
    // The argument holds newlines, $() and backticks. Any shell expansion would create extra files
    // that the checks below would find.
    const std::string argument = (folder / "v=1001\ndr=E\n$(touch pwned);`touch pwned2` x").string();
    std::string why;
    ASSERT_TRUE(launcher.Start(held, "Tarsel_Bendro_update", argument, &why)) << why;
    // The child runs on its own, so the test polls for up to 1500 × 20 ms, which is 30 seconds.
    for (int i = 0; i < 1500 && !fs::exists(argument); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(argument));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"Tarsel_Bendro_update", fs::path(argument).filename().string()}));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(fs::exists(folder / "pwned"));
    // A missing program must fail at Start, with the system error text in why.
    EXPECT_FALSE(launcher.Start(held, "missing", "v=1\n", &why));
    EXPECT_NE(why.find("missing: No such file or directory"), std::string::npos) << why;
    fs::remove_all(folder);
}

} // namespace
