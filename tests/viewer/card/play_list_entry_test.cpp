// Hand-over of the ticked play-list rows to the main dialog, through a fake main dialog.
#include "play_list_entry.h"

#include <gtest/gtest.h>

namespace {

// Records what the hand-over does: the shown rows and the entry list it is handed stay in plain
// vectors for the checks.
struct FakeMainDialog : card::PlayListTarget {
    // Clears only the shown rows; the entries are reached only through the reference
    // PlayListEntries returns.
    void ClearRecordingList() override { rows.clear(); }
    void AppendRecordingRow(const std::array<std::string, 5>& columns) override { rows.push_back(columns); }
    std::vector<card::PlayListEntry>& PlayListEntries() override { return entries; }

    std::vector<std::array<std::string, 5>> rows;
    std::vector<card::PlayListEntry> entries;
};

// Ten rows from made-up files, the odd ones driving normal, with names one minute apart.
// play_list_rows ticks its rows, so each row is unticked here and the tests tick only the rows
// they mean.
std::vector<card::PlayListRow> ten_rows() {
    std::vector<card::PlayListFile> files;
    for (int i = 1; i <= 10; ++i) {
        card::PlayListFile f;
        f.type_text = i % 2 ? "Driving normal" : "Parking shock";
        f.date_time_text = "2013-05-21 14:0" + std::to_string(i - 1) + ":00";
        f.file_name = "20130521_140" + std::to_string(i - 1) + "00_DNF.avi";
        files.push_back(f);
    }
    auto rows = card::play_list_rows(files);
    for (auto& r : rows)
        r.checked = false;
    return rows;
}

// Rows 2, 5 and 9 are ticked over an old row and entry. The old content goes, and the three arrive
// renumbered 001 to 003 with their other columns unchanged.
TEST(PlayListHandOver, TickedRowsArriveNumberedInListOrder) {
    auto rows = ten_rows();
    for (int i : {2, 5, 9})
        rows[static_cast<std::size_t>(i - 1)].checked = true;
    FakeMainDialog main;
    main.rows.push_back({"old", "", "", "", ""});
    main.entries.push_back({});
    EXPECT_EQ(card::hand_over_checked_rows(rows, main), 3);

    ASSERT_EQ(main.rows.size(), 3u);
    ASSERT_EQ(main.entries.size(), 3u);
    const int picked[] = {2, 5, 9};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& source = rows[static_cast<std::size_t>(picked[k] - 1)].columns;
        // The number comes from the place among the ticked rows, so k = 0 gives "001" whatever the
        // source row's own number was.
        const std::string number = "00" + std::to_string(k + 1);
        EXPECT_EQ(main.rows[k],
                  (std::array<std::string, 5>{number, source[1], source[2], source[3], source[4]}));
        EXPECT_EQ(main.entries[k], (card::PlayListEntry{number, source[1], source[2], source[3], source[4]}));
    }
}

TEST(PlayListHandOver, NoTickedRowEmptiesTheMainList) {
    FakeMainDialog main;
    main.rows.push_back({"001", "2013-05-21", "14:00:00", "Driving normal", "x.avi"});
    main.entries.push_back({"001", "", "", "", ""});
    EXPECT_EQ(card::hand_over_checked_rows(ten_rows(), main), 0);
    EXPECT_TRUE(main.rows.empty());
    EXPECT_TRUE(main.entries.empty());
}

// The shown row keeps the full texts, while the entry keeps 19 characters of type and 39 of name.
// So 45 'n's plus ".avi" become 39 'n's.
TEST(PlayListHandOver, LongTextsAreCutInTheEntryOnly) {
    auto rows = ten_rows();
    rows[0].checked = true;
    rows[0].columns[3] = "A type text of more than nineteen characters";
    rows[0].columns[4] = std::string(45, 'n') + ".avi";
    FakeMainDialog main;
    card::hand_over_checked_rows(rows, main);
    ASSERT_EQ(main.rows.size(), 1u);
    EXPECT_EQ(main.rows[0][3], rows[0].columns[3]);
    EXPECT_EQ(main.rows[0][4], rows[0].columns[4]);
    EXPECT_EQ(main.entries[0].type, "A type text of more");
    EXPECT_EQ(main.entries[0].path, std::string(39, 'n'));
}

// Cuts count characters, not bytes: short or empty texts come back whole, and a character of
// several bytes is kept or dropped whole.
TEST(PlayListHandOver, CutsWholeCharacters) {
    struct Case {
        std::string text;
        std::size_t chars;
        std::string cut;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abcdef", 3, "abc"},
        {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", 1, "\xE6\x97\xA5"},
        {"", 3, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(card::cut_to_chars(c.text, c.chars), c.cut) << c.text;
}

// Padding to three digits never cuts: 7 gives "007", and 1234 keeps all four digits.
TEST(PlayListHandOver, LargeNumbersKeepAllDigits) {
    std::array<std::string, 5> columns{"", "d", "t", "y", "p"};
    EXPECT_EQ(card::make_play_list_entry(1234, columns).number, "1234");
    EXPECT_EQ(card::make_play_list_entry(7, columns).number, "007");
}

} // namespace
