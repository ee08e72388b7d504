#include "viewer/language.h"

#include "platform/ini/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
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

} // namespace
