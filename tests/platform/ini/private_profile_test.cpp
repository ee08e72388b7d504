#include "platform/ini/atomic_file.h"
#include "platform/ini/private_profile.h"
#include "sha256.h"
#include "tests/support/as_ordinary_user.h"
#include "tests/support/file_replace_watch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using plat::profile_string_from_text;
using plat::profile_text_with_value;

namespace {

struct ReadCase {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    const char* expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class IniRead : public testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, FollowsPrivateProfileRules) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(profile_string_from_text(c.text, c.section, c.key, "N/A"), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, IniRead,
    testing::Values(ReadCase{"plain", "[S]\nK=v\n", "S", "K", "v"},
                    ReadCase{"blanks trimmed", "[S]\n   K   =   some value \t \n", "S", "K", "some value"},
                    ReadCase{"double quotes removed", "[S]\nK = \"Previous screen\"\n", "S", "K",
                             "Previous screen"},
                    ReadCase{"single quotes removed", "[S]\nK='x y'\n", "S", "K", "x y"},
                    ReadCase{"one pair only", "[S]\nK=\"\"a\"\"\n", "S", "K", "\"a\""},
                    ReadCase{"unmatched quote kept", "[S]\nK=\"abc\n", "S", "K", "\"abc"},
                    ReadCase{"mixed quotes kept", "[S]\nK=\"abc'\n", "S", "K", "\"abc'"},
                    ReadCase{"section case", "[stringtable]\nK=v\n", "STRINGTABLE", "K", "v"},
                    ReadCase{"key case", "[S]\nids_caption_ok=OK\n", "S", "IDS_CAPTION_OK", "OK"},
                    ReadCase{"blanks in header", "[  S  ]\nK=v\n", "S", "K", "v"},
                    ReadCase{"first duplicate key wins", "[S]\nK=first\nK=second\n", "S", "K", "first"},
                    ReadCase{"first section wins", "[S]\nA=1\n[S]\nK=late\n", "S", "K", "N/A"},
                    ReadCase{"comment skipped", "[S]\n;K=commented\nK=real\n", "S", "K", "real"},
                    ReadCase{"CR LF", "[S]\r\nK = v\r\nL = w\r\n", "S", "L", "w"},
                    ReadCase{"LF", "[S]\nK = v\nL = w", "S", "L", "w"},
                    ReadCase{"missing key", "[S]\nK=v\n", "S", "X", "N/A"},
                    ReadCase{"missing section", "[S]\nK=v\n", "T", "K", "N/A"},
                    ReadCase{"key of another section", "[S]\nK=v\n[T]\nX=1\n", "T", "K", "N/A"},
                    ReadCase{"empty value", "[S]\nK=\n", "S", "K", ""},
                    ReadCase{"keys before any section", "K=v\n[S]\n", "S", "K", "N/A"},
                    ReadCase{"empty file", "", "S", "K", "N/A"},
                    ReadCase{"latin-1 value", "[S]\nK=caf\xe9\n", "S", "K", "caf\xc3\xa9"},
                    ReadCase{"utf-8 value", "[S]\nK=caf\xc3\xa9\n", "S", "K", "caf\xc3\xa9"}),
    [](const testing::TestParamInfo<ReadCase>& i) { return "case" + std::to_string(i.index); });

TEST(IniRead, CutsValueToBufferMinusOne) {
    std::string long_value(1500, 'x');
    std::string text = "[S]\nK=" + long_value + "\n";
    EXPECT_EQ(profile_string_from_text(text, "S", "K", "N/A").size(), 1022u);
    EXPECT_EQ(profile_string_from_text("[S]\nK=" + std::string(1022, 'y'), "S", "K", "N/A").size(), 1022u);
    EXPECT_EQ(profile_string_from_text("[S]\nK=abc", "S", "K", "N/A", 3), "ab");
    // The default is cut like a value.
    EXPECT_EQ(profile_string_from_text("", "S", "K", long_value).size(), 1022u);
}

// A value naming a folder is read as its bytes: a Latin-1 byte stays that byte (a text would become
// its UTF-8), and a long path is not cut to the buffer.
TEST(IniRead, PathValueIsItsBytes) {
    EXPECT_EQ(plat::profile_bytes_from_text("[S]\nK = /home/caf\xe9 \n", "s", "k"), "/home/caf\xe9");
    EXPECT_EQ(plat::profile_bytes_from_text("[S]\nK=\"/a b/\xc3\xa9\"\r\n", "S", "K"), "/a b/\xc3\xa9");
    EXPECT_EQ(plat::profile_bytes_from_text("[S]\nK=\n", "S", "K"), "");
    EXPECT_EQ(plat::profile_bytes_from_text("[S]\nK=v\n", "S", "X"), std::nullopt);
    const std::string long_path = "/" + std::string(1500, 'x');
    EXPECT_EQ(plat::profile_bytes_from_text("[S]\nK=" + long_path, "S", "K"), long_path);
}

TEST(IniRead, SectionNamesInFileOrder) {
    std::string text = "\n[SYSTEM]\nA=1\n; [NOT]\n[ch1]\r\n[ bad\n[WIFI]";
    EXPECT_EQ(plat::profile_section_names_from_text(text),
              (std::vector<std::string>{"SYSTEM", "ch1", "WIFI"}));
}

// The recorder's 1729-byte default configuration body: an empty first line, an empty line before
// every section, keys padded to 31 characters, no line end after the last value.
std::string default_setup_body() {
    if (const char* root = TREVIK_TEST_SOURCE_DIR) {
        if (auto committed = plat::read_whole_file(fs::path(root) / "viewer/res/setup_default.ini"))
            return *committed;
    }
    struct Section {
        const char* name;
        std::vector<std::pair<const char*, const char*>> keys;
    };
    std::vector<Section> sections = {
        {"SYSTEM", {{"TIMEZONE", "GMT+09:00"}, {"BUZZER", "ON"}, {"MODEL", "R20"}, {"VERSION", "0000000"}}},
        {"MOTION", {{"THRESHOLD", "NORMAL"}}},
        {"GSENSOR",
         {{"PARKING_X", "5"},
          {"PARKING_Y", "5"},
          {"PARKING_Z", "5"},
          {"DRIVING_X", "5"},
          {"DRIVING_Y", "5"},
          {"DRIVING_Z", "5"}}},
        {"BATTERY",
         {{"THRESHOLD", "11.9"},
          {"TIMEOUT", "12"},
          {"CUTOFF", "ON"},
          {"REVISION", "1"},
          {"V12", "1"},
          {"12V", "11.9"},
          {"24V", "23.8"}}},
        {"STORAGE", {{"PARTITION", "A"}}},
        {"WIFI", {{"TIMEOUT", "30"}}},
    };
    for (const char* ch : {"CH1", "CH2", "CH3", "CH4"})
        sections.push_back({ch,
                            {{"NAME", ch},
                             {"RESOLUTION", "720x480"},
                             {"FRAMERATE", "30"},
                             {"QUALITY", "SUPER"},
                             {"AUDIO", std::string(ch) == "CH1" ? "ON" : "OFF"},
                             {"MIRROR", "OFF"}}});
    std::vector<std::string> lines;
    for (const Section& s : sections) {
        lines.push_back("");
        lines.push_back(std::string("[") + s.name + "]");
        for (auto [k, v] : s.keys) {
            std::string key = k;
            key.resize(31, ' ');
            lines.push_back(key + "= " + v);
        }
    }
    std::string body;
    for (std::size_t i = 0; i < lines.size(); ++i)
        body += (i ? "\n" : "") + lines[i];
    return body;
}

TEST(IniWrite, DefaultSetupBodyChangesOnlyThatLine) {
    std::string body = default_setup_body();
    ASSERT_EQ(body.size(), 1729u);
    ASSERT_EQ(sha256_hex(body), "728dd159663cff9cfe37eed30cef9a4f0cbcaa4c2f2ac5422ca210c6f2f26365");

    EXPECT_EQ(profile_string_from_text(body, "battery", "12v", "N/A"), "11.9");
    EXPECT_EQ(profile_string_from_text(body, "CH4", "MIRROR", "N/A"), "OFF");

    std::string out;
    ASSERT_TRUE(profile_text_with_value(body, "GSENSOR", "driving_y", "9", out));
    std::string old_line = "DRIVING_Y                      = 5";
    std::string new_line = "DRIVING_Y                      = 9";
    std::size_t at = body.find(old_line);
    ASSERT_NE(at, std::string::npos);
    std::string expected = body;
    expected.replace(at, old_line.size(), new_line);
    EXPECT_EQ(out, expected);

    // The last line has no line end and keeps having none.
    ASSERT_TRUE(profile_text_with_value(body, "CH4", "MIRROR", "ON", out));
    EXPECT_EQ(out, body.substr(0, body.size() - 3) + "ON");
}

TEST(IniWrite, MissingKeyGoesToTheEndOfItsSection) {
    std::string body = default_setup_body();
    std::string out;
    ASSERT_TRUE(profile_text_with_value(body, "SYSTEM", "LANG", "KO", out));
    std::string anchor = "VERSION                        = 0000000\n";
    std::size_t at = body.find(anchor) + anchor.size();
    EXPECT_EQ(out, body.substr(0, at) + "LANG=KO\n" + body.substr(at));

    ASSERT_TRUE(profile_text_with_value(body, "CH4", "EXTRA", "1", out));
    EXPECT_EQ(out, body + "\nEXTRA=1");
}

TEST(IniWrite, MissingSectionIsAppended) {
    std::string body = default_setup_body();
    std::string out;
    ASSERT_TRUE(profile_text_with_value(body, "DRIVER", "NAME", "Kim", out));
    EXPECT_EQ(out, body + "\n\n[DRIVER]\nNAME=Kim\n");
    EXPECT_EQ(profile_string_from_text(out, "DRIVER", "NAME", "N/A"), "Kim");

    ASSERT_TRUE(profile_text_with_value("[A]\r\nX=1\r\n", "B", "Y", "2", out));
    EXPECT_EQ(out, "[A]\r\nX=1\r\n\r\n[B]\r\nY=2\r\n");
}

TEST(IniWrite, FileHoldingOneBlank) {
    std::string out;
    ASSERT_TRUE(profile_text_with_value(" ", "GENERAL", "OPENFOLDERPATH", "/home/u/Videos", out));
    EXPECT_EQ(out, " \r\n\r\n[GENERAL]\r\nOPENFOLDERPATH=/home/u/Videos\r\n");
    EXPECT_EQ(profile_string_from_text(out, "GENERAL", "OPENFOLDERPATH", "N/A"), "/home/u/Videos");
    ASSERT_TRUE(profile_text_with_value(out, "GENERAL", "OPENFOLDERPATH", "/tmp", out));
    EXPECT_EQ(out, " \r\n\r\n[GENERAL]\r\nOPENFOLDERPATH=/tmp\r\n");
}

TEST(IniWrite, KeepsCommentsUnknownKeysAndLineEnds) {
    std::string text = "; recorder file\r\n[S]\r\nUNKNOWN = keep\r\n\r\nK = old ; x\r\n\r\n[T]\nZ=1\n";
    std::string out;
    ASSERT_TRUE(profile_text_with_value(text, "s", "k", "new", out));
    EXPECT_EQ(out, "; recorder file\r\n[S]\r\nUNKNOWN = keep\r\n\r\nK = new\r\n\r\n[T]\nZ=1\n");
    ASSERT_TRUE(profile_text_with_value(text, "S", "ADDED", "v", out));
    EXPECT_EQ(out,
              "; recorder file\r\n[S]\r\nUNKNOWN = keep\r\n\r\nK = old ; x\r\nADDED=v\r\n\r\n[T]\nZ=1\n");
}

TEST(IniWrite, RefusesTextThatWouldBreakTheFile) {
    std::string out = "unchanged";
    EXPECT_FALSE(profile_text_with_value("", "S", "K", "a\nb", out));
    EXPECT_FALSE(profile_text_with_value("", "S", "K=X", "v", out));
    EXPECT_FALSE(profile_text_with_value("", "S]", "K", "v", out));
    EXPECT_FALSE(profile_text_with_value("", "", "K", "v", out));
    EXPECT_FALSE(profile_text_with_value("", "S", " ", "v", out));
    EXPECT_EQ(out, "unchanged");
}

class IniFileIo : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("plat_ini_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(IniFileIo, MissingFileReadsDefaultAndWriteCreatesIt) {
    fs::path ini = dir_ / "Tarsel Bendro_config.ini";
    EXPECT_EQ(plat::get_private_profile_string(ini, "CAPTURE", "SAVEPATH", "N/A"), "N/A");
    EXPECT_TRUE(plat::get_private_profile_section_names(ini).empty());
    ASSERT_TRUE(plat::write_private_profile_string(ini, "CAPTURE", "SAVEPATH", "/home/u/cap"));
    EXPECT_EQ(plat::get_private_profile_string(ini, "capture", "savepath", "N/A"), "/home/u/cap");
    EXPECT_EQ(plat::get_private_profile_section_names(ini), std::vector<std::string>{"CAPTURE"});
}

TEST_F(IniFileIo, WriteFailsWhenTheFolderIsMissing) {
    EXPECT_FALSE(plat::write_private_profile_string(dir_ / "no" / "x.ini", "S", "K", "v"));
    EXPECT_FALSE(fs::exists(dir_ / "no"));
}

TEST_F(IniFileIo, UnreadableFileIsNeverReplaced) {
    if (trevik_test::rerun_as_ordinary_user_when_root())
        return;
    fs::path ini = dir_ / "locked.ini";
    { std::ofstream(ini) << "[S]\nK=secret\n"; }
    fs::permissions(ini, fs::perms::none);
    EXPECT_FALSE(plat::write_private_profile_string(ini, "S", "K", "v"));
    fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(*plat::read_whole_file(ini), "[S]\nK=secret\n");
}

// Several keys written at once leave the text as the single writes in turn would: replaced lines,
// keys appended to their sections, sections appended, every other byte kept, a key that would break
// the file left out and counted while the others apply.
TEST(IniWrite, ManyKeysAtOnceLeaveWhatTheSingleWritesWould) {
    const std::vector<plat::ProfileWrite> writes = {
        {"SYSTEM", "BUZZER", "OFF"},      {"system", "NEW", "1"},      {"CH9", "QUALITY", "HIGH"},
        {"SYSTEM", "BAD\nKEY", "x"},      {"CH9", "QUALITY", "SUPER"}, {"S=", "K", "line\nbreak"},
        {"BATTERY", "THRESHOLD", "11.8"},
    };
    for (const std::string& text :
         {std::string(), std::string("[SYSTEM]\r\nBUZZER = ON ; old\r\n; note\r\n"),
          std::string("[SYSTEM]\nBUZZER=ON\n\n[BATTERY]\nTHRESHOLD=11.9"),
          std::string("junk line\n[system]\nbuzzer=\"ON\"\n[SYSTEM]\nBUZZER=2\n")}) {
        SCOPED_TRACE(text);
        std::string expected = text;
        std::size_t refused = 0;
        for (const plat::ProfileWrite& w : writes) {
            std::string out;
            if (profile_text_with_value(expected, w.section, w.key, w.value, out))
                expected = out;
            else
                ++refused;
        }
        std::size_t rejected = 0;
        EXPECT_EQ(plat::profile_text_with_values(text, writes, &rejected), expected);
        EXPECT_EQ(rejected, refused);
        EXPECT_EQ(rejected, 2u);
    }
}

// The file is replaced once for all its keys (one rename over it), so that a reader, or a card pulled
// at any moment, finds all the old values or all the new ones; a file that cannot be read is left.
TEST_F(IniFileIo, ManyKeysAreWrittenInOneReplacement) {
    const fs::path ini = dir_ / "setup.ini";
    { std::ofstream(ini, std::ios::binary) << "[SYSTEM]\r\nBUZZER=ON\r\nKEEP=me\r\n"; }
    trevik_test::FileReplaceWatch watch(dir_);
    ASSERT_TRUE(watch.ok());
    std::vector<plat::ProfileWrite> writes;
    for (int i = 0; i < 20; ++i)
        writes.push_back({"K" + std::to_string(i % 4), "KEY" + std::to_string(i), std::to_string(i)});
    writes.push_back({"SYSTEM", "BUZZER", "OFF"});
    ASSERT_TRUE(plat::write_private_profile_strings(ini, writes));
    const auto seen = watch.seen("setup.ini");
    EXPECT_EQ(seen.renames_onto, 1);
    EXPECT_EQ(seen.files_written, 1); // one temporary file written
    EXPECT_EQ(plat::get_private_profile_string(ini, "SYSTEM", "BUZZER", "N/A"), "OFF");
    EXPECT_EQ(plat::get_private_profile_string(ini, "SYSTEM", "KEEP", "N/A"), "me");
    EXPECT_EQ(plat::get_private_profile_string(ini, "K3", "KEY19", "N/A"), "19");
    // A key that would break the file: the others are written, and the call says it failed.
    EXPECT_FALSE(plat::write_private_profile_strings(ini, {{"SYSTEM", "A", "1"}, {"SYSTEM", "B", "x\ny"}}));
    EXPECT_EQ(plat::get_private_profile_string(ini, "SYSTEM", "A", "N/A"), "1");
    // A folder in the file's place is no file to replace.
    fs::create_directories(dir_ / "folder.ini");
    EXPECT_FALSE(plat::write_private_profile_strings(dir_ / "folder.ini", writes));
    EXPECT_TRUE(fs::is_directory(dir_ / "folder.ini"));
}

TEST_F(IniFileIo, UnreadableFolderEntryReadsDefault) {
    // A folder where a file is expected reads as a missing file.
    fs::create_directories(dir_ / "folder.ini");
    EXPECT_EQ(plat::get_private_profile_string(dir_ / "folder.ini", "S", "K", "dflt"), "dflt");
    EXPECT_FALSE(plat::write_private_profile_string(dir_ / "folder.ini", "S", "K", "v"));
}

} // namespace
