/*
 * Checks the card's recording-name rules, where match_recording_name splits a file name into type
 * letter, channel text, date and time for a given card kind. The tests then pass those fields to
 * lookup_letter and channel_letters. compare_recording_names is checked on its own, ordering paths
 * by the date and time in their file names.
 */
#include "card_names.h"

#include <gtest/gtest.h>

namespace trevik {
namespace {

// The channel comes from the last letter (F 0, B 1, L 2, R 3 in these cases). The time 093012
// parses to 93012, so its leading zero drops.
TEST(CardNames, KindFourNamesGiveTypeCodeAndChannel) {
    struct Case {
        const char* name;
        std::uint8_t type;
        int channel;
    } cases[] = {{"20140315_093012_DNF.avi", 0, 0}, {"20140315_093012_PNB.avi", 1, 1},
                 {"20140315_093012_DML.avi", 2, 2}, {"20140315_093012_PMR.avi", 3, 3},
                 {"20140315_093012_DSF.avi", 4, 0}, {"20140315_093012_PSF.avi", 5, 0}};
    for (const auto& c : cases) {
        const auto fields = match_recording_name(4, c.name);
        ASSERT_TRUE(fields) << c.name;
        EXPECT_EQ(lookup_letter(letter_table_of(4), fields->type_letter), c.type) << c.name;
        EXPECT_EQ(static_cast<int>(channel_letters.find(fields->channel_text[0])), c.channel) << c.name;
        EXPECT_EQ(fields->date, 20140315);
        EXPECT_EQ(fields->time, 93012);
    }
}

// Each name breaks one part of the rule: an upper-case extension, an unknown letter, a trailing
// suffix, a leading character, a short date, a dash for the underscore, or no recording form at
// all.
TEST(CardNames, NamesThatDoNotMatchTheWholeRule) {
    for (const char* name :
         {"20140315_093012_DNF.AVI", "20140315_093012_DNX.avi", "20140315_093012_DNF.avi.bak",
          "x20140315_093012_DNF.avi", "2014031_093012_DNF.avi", "20140315-093012_DNF.avi",
          "20140315_093012_SNF.avi", "20140315_093012_DXF.avi", "", "log.txt"}) {
        EXPECT_FALSE(match_recording_name(4, name)) << name;
    }
}

// In kind 3 the type letter leads, followed by DR and a channel digit. Letter tables differ by
// kind, and an unknown letter gives 0, the same as 'I' in kind 2.
TEST(CardNames, OlderRule) {
    const auto fields = match_recording_name(3, "EDR2_20140315_093012.avi");
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->type_letter, 'E');
    EXPECT_EQ(fields->channel_text, "2");
    EXPECT_EQ(fields->date, 20140315);
    EXPECT_EQ(fields->time, 93012);
    EXPECT_EQ(lookup_letter(letter_table_of(3), 'E'), 4);
    EXPECT_EQ(lookup_letter(letter_table_of(2), 'I'), 0);
    EXPECT_EQ(lookup_letter(letter_table_of(2), 'A'), 5);
    EXPECT_EQ(lookup_letter(letter_table_of(3), 'X'), 0);
    EXPECT_FALSE(match_recording_name(3, "XDR2_20140315_093012.avi"));
    EXPECT_FALSE(match_recording_name(3, "EDR_20140315_093012.avi"));
    EXPECT_FALSE(match_recording_name(3, "20140315_093012_DNF.avi"));
    // Kind 2 also accepts a two-digit channel.
    EXPECT_TRUE(match_recording_name(2, "MDR12_20140315_093012.avi"));
}

// Only the date-time key decides, so directories and the letters after the key are ignored, and
// each result shown is -1, 0 or 1.
TEST(CardNames, CompareRecordingNames) {
    EXPECT_EQ(compare_recording_names("E:\\a\\20140315_093012_DNF.avi", "E:\\b\\20140315_093012_PSR.avi"), 0);
    EXPECT_EQ(compare_recording_names("/a/20140315_093012_DNF.avi", "/b/20140315_093013_DNF.avi"), -1);
    EXPECT_EQ(compare_recording_names("/a/20140316_000000_DNF.avi", "/b/20140315_235959_DNF.avi"), 1);
    EXPECT_EQ(compare_recording_names("/a/EDR2_20140315_093012.avi", "/b/20140315_093012.avi"), 0);
    // Without "20" the key starts at the first character.
    EXPECT_EQ(compare_recording_names("abc.avi", "abd.avi"), -1);
    EXPECT_EQ(compare_recording_names("abc", "abc"), 0);
}

} // namespace
} // namespace trevik
