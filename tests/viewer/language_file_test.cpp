// The embedded English language file: every key in its order, and the texts the program relies on.

#include "platform/ini/atomic_file.h"
#include "viewer/language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "language_file_keys.inc"

namespace {

std::string language_file_bytes() {
    const char* root = TREVIK_TEST_SOURCE_DIR;
    auto bytes = plat::read_whole_file(std::filesystem::path(root) / "viewer/res/Tarsel Bendro_string.ini");
    return bytes ? *bytes : std::string{};
}

TEST(LanguageFile, KeysInOrderWithOneDuplicate) {
    std::string file = language_file_bytes();
    ASSERT_FALSE(file.empty());
    std::vector<std::string> keys;
    // Each entry line must read exactly `KEY = "text"` with one space on each side of the equals
    // sign; the greedy `.*` lets a text hold quotes of its own.
    std::regex entry(R"re(^(IDS_[A-Z0-9_]+) = "(.*)"$)re");
    std::size_t pos = 0;
    bool first = true;
    while (pos < file.size()) {
        std::size_t nl = file.find('\n', pos);
        // Every line, the last included, must end in CR LF, so a file whose final line lacks a
        // newline fails here rather than being silently ignored.
        ASSERT_NE(nl, std::string::npos) << "every line ends with CR LF";
        ASSERT_TRUE(nl > 0 && file[nl - 1] == '\r') << "line end at byte " << nl;
        // The length `nl - 1 - pos` drops the CR, so for "AB\r\n" at pos 0 (nl = 3) the line is
        // "AB".
        std::string line = file.substr(pos, nl - 1 - pos);
        pos = nl + 1;
        // The first line must be the section header; EXPECT lets the loop go on checking the
        // remaining lines.
        if (first) {
            EXPECT_EQ(line, "[STRINGTABLE]");
            first = false;
            continue;
        }
        if (line.empty())
            continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, entry)) << line;
        keys.push_back(m[1]);
    }
    // The expected order is the listed keys, then the calendar keys, then the update messages,
    // each group in the order written here.
    std::vector<std::string> expected(std::begin(kLanguageKeys), std::end(kLanguageKeys));
    // The calendar's hour lists name their columns with keys the listed file lacks (they would read
    // "N/A"): they follow the listed keys.
    for (const char* key :
         {"IDS_CAPTION_LIST_CAL_NUMBER", "IDS_CAPTION_LIST_CAL_PERIOD1", "IDS_CAPTION_LIST_CAL_PERIOD2"})
        expected.emplace_back(key);
    // Then the update checker's own messages (stopping, stalls, answers that hold no file).
    for (const char* key :
         {"IDS_CAPTION_UPDATE_STOPPING", "IDS_CAPTION_UPDATE_STOPPED", "IDS_CAPTION_UPDATE_ERROR_STALLED",
          "IDS_CAPTION_UPDATE_ERROR_NO_FILE", "IDS_CAPTION_UPDATE_ERROR_ENCODED",
          "IDS_CAPTION_UPDATE_ERROR_EMPTY_FILE", "IDS_CAPTION_UPDATE_ERROR_WRONG_SIZE",
          "IDS_CAPTION_UPDATE_ERROR_UNCLEAR_SIZE", "IDS_CAPTION_UPDATE_ERROR_NO_END",
          "IDS_CAPTION_UPDATE_ERROR_UNTRUSTED", "IDS_CAPTION_UPDATE_ERROR_REDIRECT_NOT_HTTPS",
          "IDS_CAPTION_UPDATE_ERROR_REDIRECT_NOT_WEB", "IDS_CAPTION_UPDATE_ERROR_REDIRECT_TOO_MANY",
          "IDS_CAPTION_UPDATE_ERROR_REDIRECT_TOO_LARGE", "IDS_CAPTION_UPDATE_ERROR_REDIRECT",
          "IDS_CAPTION_UPDATE_ERROR_FIRMWARE_NOT_CONFIRMED",
          "IDS_CAPTION_UPDATE_ERROR_INSTALLER_NOT_CONFIRMED"})
        expected.emplace_back(key);
    // 481 lines but 480 distinct keys means exactly one key occurs twice; the vector comparison
    // below fixes where each copy sits.
    EXPECT_EQ(keys.size(), 481u);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 480u);
    EXPECT_EQ(keys, expected);
    // Casting to unsigned char keeps bytes of 0x80 and above from reading as negative and passing
    // the check.
    for (unsigned char c : file)
        ASSERT_TRUE(c < 0x80) << "the file is plain ASCII";
}

TEST(LanguageFile, QuotedTextsAreExact) {
    std::string file = language_file_bytes();
    ASSERT_FALSE(file.empty());
    for (const auto& [key, text] : kRequiredTexts)
        EXPECT_EQ(language_text_from(file, key), text) << key;
    // With a duplicated key, the first entry wins, while the later "Main screen" line must still
    // be present in the file.
    EXPECT_EQ(language_text_from(file, "IDS_CAPTION_TOOLTIP_RESTORE"), "Previous screen");
    EXPECT_NE(file.find("IDS_CAPTION_TOOLTIP_RESTORE = \"Main screen\""), std::string::npos);
    EXPECT_EQ(language_text_from(file, "IDS_NOT_A_KEY"), "N/A");
}

// An unreadable file is not asserted here; every lookup would then give "N/A" and fail below.
TEST(LanguageFile, EveryKeyHasAText) {
    std::string file = language_file_bytes();
    for (const char* key : kLanguageKeys) {
        if (std::string(key) == "IDS_WIFI_TIMEOUT_AFTER")
            continue; // deliberately empty
        EXPECT_FALSE(language_text_from(file, key).empty()) << key;
        EXPECT_NE(language_text_from(file, key), "N/A") << key;
    }
}

} // namespace
