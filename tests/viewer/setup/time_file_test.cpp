// The clock file "time.txt" and the time-zone choice of the time page.
#include "setup_test_support.h"
#include "time_file.h"

#include <gtest/gtest.h>

using setup_test::ScratchCard;

// Year, month, day, hour, minute and second as two digits each, then a space: 2015-11-06 14:05:09
// becomes "151106140509 ", 13 bytes.
TEST(TimeFile, ThirteenBytes) {
    const auto text = setup::format_time_txt({2015, 11, 6, 14, 5, 9});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "151106140509 ");
    EXPECT_EQ(text->size(), 13u);
    EXPECT_EQ(*setup::format_time_txt({2000, 1, 1, 0, 0, 0}), "000101000000 ");
    EXPECT_EQ(*setup::format_time_txt({2099, 12, 31, 23, 59, 59}), "991231235959 ");
    // No two digits for these years: nothing rather than a wrong clock.
    EXPECT_FALSE(setup::format_time_txt({1999, 12, 31, 23, 59, 59}));
    EXPECT_FALSE(setup::format_time_txt({2100, 1, 1, 0, 0, 0}));
}

TEST(TimeFile, ClockText) {
    // The shown clock uses a four-digit year and zero-pads every other field.
    EXPECT_EQ(setup::format_clock_text({2015, 11, 6, 14, 5, 9}), "2015/11/06 14:05:09");
}

TEST(TimeFile, WritesAtTheCardRootAndMakesTheSetupFolder) {
    ScratchCard card("time");
    // The old file is longer, so a write that kept its tail would leave bytes past the new 13.
    plat::write_file_atomically(card.root() / "time.txt", "older contents that are longer");
    ASSERT_TRUE(setup::write_time_txt(card.root(), {2026, 12, 14, 9, 30, 0}));
    EXPECT_EQ(card.read("time.txt"), "261214093000 ");
    EXPECT_TRUE(std::filesystem::is_directory(card.root() / "setup"));
}

TEST(TimeFile, FailsWithoutACard) {
    ScratchCard card("time_gone");
    // An empty card path fails, and so does a missing card root, which is not created either.
    EXPECT_FALSE(setup::write_time_txt({}, {2026, 1, 1, 0, 0, 0}));
    EXPECT_FALSE(setup::write_time_txt(card.root() / "removed", {2026, 1, 1, 0, 0, 0}));
    EXPECT_FALSE(std::filesystem::exists(card.root() / "removed"));
}

TEST(TimeFile, LocalNowIsPlausible) {
    const setup::ClockTime t = setup::local_clock_now();
    EXPECT_GE(t.year, 2020);
    // The current time must also lie within the years format_time_txt accepts.
    EXPECT_TRUE(setup::format_time_txt(t).has_value());
}

TEST(TimeZones, SelectionIsTheLastTextHoldingTheValue) {
    ASSERT_EQ(setup::time_zone_texts().size(), 32u);
    EXPECT_EQ(setup::time_zone_selection("GMT+09:00"), 27);
    EXPECT_EQ(setup::time_zone_selection("GMT+10:00"), 29);
    EXPECT_EQ(setup::time_zone_selection("GMT+03:00"), 16);
    EXPECT_EQ(setup::time_zone_selection("GMT-03:30"), 9);
    // An empty value is held by every text, so the last one wins: index 31.
    EXPECT_EQ(setup::time_zone_selection(""), 31);
    // A value held by no text gives -1.
    EXPECT_EQ(setup::time_zone_selection("GMT+13:00"), -1);
    EXPECT_EQ(setup::time_zone_selection("Canada"), 8);
}
