#include "viewer/language.h"

#include "platform/ini/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class LanguageIni : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("trevik_language_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(LanguageIni, ReadIniStringDefaults) {
    fs::path path = dir_ / "x.ini";
    ASSERT_TRUE(
        plat::write_file_atomically(path, "[GENERAL]\r\nOPENFOLDERPATH = \"/home/u\"\r\n[CAPTURE]\r\n"));
    IniFile ini(path);
    EXPECT_EQ(ini.section_names(), (std::vector<std::string>{"GENERAL", "CAPTURE"}));
    EXPECT_EQ(read_ini_string("", ini, "GENERAL", "OPENFOLDERPATH"), "/home/u");
    EXPECT_EQ(read_ini_string("", ini, "CAPTURE", "SAVEPATH"), "N/A");
    EXPECT_EQ(read_ini_string("C:\\CAPTURE", ini, "CAPTURE", "SAVEPATH"), "C:\\CAPTURE");
    IniFile missing(dir_ / "none.ini");
    EXPECT_TRUE(missing.section_names().empty());
    EXPECT_EQ(read_ini_string({}, missing, "GENERAL", "OPENFOLDERPATH"), "N/A");
}

TEST_F(LanguageIni, ReadsTheFileAtEveryLookup) {
    fs::path path = dir_ / "y.ini";
    IniFile ini(path);
    ASSERT_TRUE(plat::write_file_atomically(path, "[STRINGTABLE]\r\nIDS_MAP = \"Map\"\r\n"));
    EXPECT_EQ(read_ini_string({}, ini, "STRINGTABLE", "IDS_MAP"), "Map");
    ASSERT_TRUE(plat::write_file_atomically(path, "[STRINGTABLE]\r\nIDS_MAP = \"Karte\"\r\n"));
    EXPECT_EQ(read_ini_string({}, ini, "STRINGTABLE", "IDS_MAP"), "Karte");
}

TEST(LanguageText, EmbeddedCopyLookup) {
    std::string file = "[STRINGTABLE]\r\nIDS_CAPTION_OK = \"OK\"\r\n\r\nIDS_CAPTION_TOOLTIP_RESTORE = "
                       "\"Previous screen\"\r\nIDS_CAPTION_TOOLTIP_RESTORE = \"Main screen\"\r\n";
    EXPECT_EQ(language_text_from(file, "IDS_CAPTION_OK"), "OK");
    EXPECT_EQ(language_text_from(file, "IDS_CAPTION_TOOLTIP_RESTORE"), "Previous screen");
    EXPECT_EQ(language_text_from(file, "IDS_NOPE"), "N/A");
    EXPECT_EQ(language_text_from("", "IDS_CAPTION_OK"), "N/A");
}

// Where the language file beside the program cannot be read (never written in a read-only folder,
// or its folder renamed or removed while the program runs), texts come from the program's own copy;
// a file that can be read answers alone, "N/A" for a key it lacks.
enum class LanguageFile { Holds, LacksKey, Missing, IsAFolder, RemovedAfterUse };

struct LanguageCase {
    const char* name;
    LanguageFile file;
    const char* expected;
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.name;
}

class LanguageFallback : public LanguageIni, public testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageFallback, TextsComeFromTheFileElseTheBuiltInCopy) {
    const LanguageCase& c = GetParam();
    const fs::path path = dir_ / "program" / "language.ini";
    fs::create_directories(path.parent_path());
    switch (c.file) {
    case LanguageFile::Holds:
    case LanguageFile::RemovedAfterUse:
        ASSERT_TRUE(plat::write_file_atomically(path, "[STRINGTABLE]\r\nIDS_CAPTION_LIST = \"Liste\"\r\n"));
        break;
    case LanguageFile::LacksKey:
        ASSERT_TRUE(plat::write_file_atomically(path, "[STRINGTABLE]\r\nIDS_CAPTION_OK = \"OK\"\r\n"));
        break;
    case LanguageFile::Missing:
        break;
    case LanguageFile::IsAFolder:
        fs::create_directories(path);
        break;
    }
    if (c.file == LanguageFile::RemovedAfterUse) {
        EXPECT_EQ(language_text_at(path, "IDS_CAPTION_LIST"), "Liste");
        fs::rename(path.parent_path(), dir_ / "renamed");
    }
    EXPECT_EQ(language_text_at(path, "IDS_CAPTION_LIST"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageFallback,
    testing::Values(LanguageCase{"file_holds_the_key", LanguageFile::Holds, "Liste"},
                    LanguageCase{"file_lacks_the_key", LanguageFile::LacksKey, "N/A"},
                    LanguageCase{"no_file", LanguageFile::Missing, "Play list"},
                    LanguageCase{"a_folder_in_its_place", LanguageFile::IsAFolder, "Play list"},
                    LanguageCase{"folder_renamed_after_use", LanguageFile::RemovedAfterUse, "Play list"}),
    [](const testing::TestParamInfo<LanguageCase>& i) { return std::string(i.param.name); });

TEST(LanguageText, TheBuiltInCopyIsTheLanguageFileTheProgramWrites) {
    EXPECT_EQ(language_text_from(built_in_language_file(), "IDS_CAPTION_OK"), "OK");
    std::ifstream in(fs::path(TREVIK_TEST_SOURCE_DIR) / "viewer" / "res" / "Tarsel Bendro_string.ini",
                     std::ios::binary);
    const std::string shipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(built_in_language_file(), shipped);
}

} // namespace
