#include "viewer/language.h"

#include "platform/folders/held_folder.h"
#include "platform/ini/atomic_file.h"
#include "tests/updater/fifo_watchdog.h"
#include "viewer/model_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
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
    const fs::path path = dir_ / "program" / kLanguageFileName;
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
    // Each read holds the folder at its path for that read alone.
    auto text_at_path = [&path] {
        return language_text_in(plat::HeldFolder::open(path.parent_path()), "IDS_CAPTION_LIST");
    };
    if (c.file == LanguageFile::RemovedAfterUse) {
        EXPECT_EQ(text_at_path(), "Liste");
        fs::rename(path.parent_path(), dir_ / "renamed");
    }
    EXPECT_EQ(text_at_path(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageFallback,
    testing::Values(LanguageCase{"file_holds_the_key", LanguageFile::Holds, "Liste"},
                    LanguageCase{"file_lacks_the_key", LanguageFile::LacksKey, "N/A"},
                    LanguageCase{"no_file", LanguageFile::Missing, "Play list"},
                    LanguageCase{"a_folder_in_its_place", LanguageFile::IsAFolder, "Play list"},
                    LanguageCase{"folder_renamed_after_use", LanguageFile::RemovedAfterUse, "Play list"}),
    [](const testing::TestParamInfo<LanguageCase>& i) { return std::string(i.param.name); });

// What another user may do to the program folder, before the start or while the viewer runs. The
// folder is held as decided at the start; its language file is read through what is held and used
// only when no other user could have written or replaced it, else the texts are the built-in ones.
enum class Plant {
    Nothing,
    AnotherUsersFile,
    GroupWritableFile,
    LinkToAFileOfTheUsers,
    Fifo,
    FolderOpenedToAllAfterTheStart,
    FolderOpenedToAllAndFileReplaced,
    FolderRenamedAndANewOneMadeUnderItsName,
};

struct PlantCase {
    const char* name;
    Plant plant;
    const char* expected; // through the folder held at the start
};

void PrintTo(const PlantCase& c, std::ostream* os) {
    *os << c.name;
}

// Not root's and not the test's: as root, every file of this owner belongs to another user.
constexpr uid_t kOtherOwner = 65534;
constexpr const char* kOwnText = "[STRINGTABLE]\r\nIDS_CAPTION_LIST = \"Liste\"\r\n";
constexpr const char* kPlantedText = "[STRINGTABLE]\r\nIDS_CAPTION_LIST = \"PLANTED\"\r\n";

class LanguagePlanted : public LanguageIni, public testing::WithParamInterface<PlantCase> {};

TEST_P(LanguagePlanted, APlantedLanguageFileIsNeverShown) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const PlantCase& c = GetParam();
    const fs::path program = dir_ / "program";
    const fs::path file = program / kLanguageFileName;
    fs::create_directories(program);
    ::chmod(program.c_str(), 0755);
    ASSERT_TRUE(plat::write_file_atomically(file, kOwnText));
    ::chmod(file.c_str(), 0644);
    const plat::HeldFolder held = plat::HeldFolder::open(program);
    ASSERT_TRUE(held);
    ASSERT_EQ(language_text_in(held, "IDS_CAPTION_LIST"), "Liste");

    auto plant_file = [&](const fs::path& where) {
        fs::remove(where);
        ASSERT_TRUE(plat::write_file_atomically(where, kPlantedText));
        ::chmod(where.c_str(), 0644);
        ASSERT_EQ(::chown(where.c_str(), kOtherOwner, kOtherOwner), 0);
    };
    switch (c.plant) {
    case Plant::Nothing:
        break;
    case Plant::AnotherUsersFile:
        plant_file(file);
        break;
    case Plant::GroupWritableFile:
        ASSERT_TRUE(plat::write_file_atomically(file, kPlantedText));
        ::chmod(file.c_str(), 0664);
        break;
    case Plant::LinkToAFileOfTheUsers:
        ASSERT_TRUE(plat::write_file_atomically(dir_ / "elsewhere.ini", kPlantedText));
        fs::remove(file);
        fs::create_symlink(dir_ / "elsewhere.ini", file);
        break;
    case Plant::Fifo:
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
        break;
    case Plant::FolderOpenedToAllAfterTheStart:
        ::chmod(program.c_str(), 0777);
        break;
    case Plant::FolderOpenedToAllAndFileReplaced:
        ::chmod(program.c_str(), 0777);
        plant_file(file);
        break;
    case Plant::FolderRenamedAndANewOneMadeUnderItsName:
        ::chmod(dir_.c_str(), 01777);
        fs::rename(program, dir_ / "program.old");
        fs::create_directory(program);
        ASSERT_EQ(::chown(program.c_str(), kOtherOwner, kOtherOwner), 0);
        plant_file(file);
        break;
    }
    // A FIFO that stalled a read is let go, so that the fault fails the row instead of hanging it.
    FifoWatchdog watchdog(file);
    EXPECT_EQ(language_text_in(held, "IDS_CAPTION_LIST"), c.expected);
    // The folder held again just for the read: never the planted text either.
    EXPECT_NE(language_text_in(plat::HeldFolder::open(program), "IDS_CAPTION_LIST"), "PLANTED");
    EXPECT_FALSE(watchdog.had_to_release()) << "the read waited on the FIFO";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LanguagePlanted,
    testing::Values(PlantCase{"nothing_planted", Plant::Nothing, "Liste"},
                    PlantCase{"another_users_file", Plant::AnotherUsersFile, "Play list"},
                    PlantCase{"group_writable_file", Plant::GroupWritableFile, "Play list"},
                    PlantCase{"link_to_a_file_of_the_users", Plant::LinkToAFileOfTheUsers, "Play list"},
                    PlantCase{"fifo", Plant::Fifo, "Play list"},
                    PlantCase{"folder_opened_to_all_after_the_start", Plant::FolderOpenedToAllAfterTheStart,
                              "Play list"},
                    PlantCase{"folder_opened_to_all_and_file_replaced",
                              Plant::FolderOpenedToAllAndFileReplaced, "Play list"},
                    // The folder decided on is still held, with the user's own file in it.
                    PlantCase{"folder_renamed_and_a_new_one_made_under_its_name",
                              Plant::FolderRenamedAndANewOneMadeUnderItsName, "Liste"}),
    [](const testing::TestParamInfo<PlantCase>& i) { return std::string(i.param.name); });

// The settings file of the held program folder: read through it and judged at every read; a file
// another user could have written reads as none, and the first setting written starts from nothing
// of theirs.
TEST_F(LanguageIni, ASettingsFileAnotherUserCouldHaveWrittenIsNeitherReadNorCarriedOn) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const fs::path program = dir_ / "settings";
    fs::create_directories(program);
    ::chmod(program.c_str(), 0755);
    const fs::path file = program / kConfigFileName;
    const plat::HeldFolder held = plat::HeldFolder::open(program);
    const IniFile settings(held, kConfigFileName);
    ASSERT_TRUE(plat::write_file_atomically(file, "[CAPTURE]\r\nSAVEPATH=/own\r\n"));
    EXPECT_EQ(read_ini_string({}, settings, "CAPTURE", "SAVEPATH"), "/own");
    EXPECT_EQ(read_ini_path({}, settings, "CAPTURE", "SAVEPATH"), fs::path("/own"));

    fs::remove(file);
    ASSERT_TRUE(
        plat::write_file_atomically(file, "[CAPTURE]\r\nSAVEPATH=/planted\r\n[GENERAL]\r\nX=planted\r\n"));
    ASSERT_EQ(::chown(file.c_str(), kOtherOwner, kOtherOwner), 0);
    EXPECT_EQ(read_ini_string({}, settings, "CAPTURE", "SAVEPATH"), "N/A");
    EXPECT_EQ(read_ini_path("/default", settings, "CAPTURE", "SAVEPATH"), fs::path("/default"));
    EXPECT_TRUE(IniFile(held, kConfigFileName).section_names().empty());

    ASSERT_TRUE(write_ini_string(settings, "GENERAL", "OPENFOLDERPATH", "/home/u"));
    const auto written = plat::read_whole_file(file);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->find("planted"), std::string::npos) << *written;
    EXPECT_EQ(read_ini_string({}, settings, "GENERAL", "OPENFOLDERPATH"), "/home/u");
}

// A setting is written into the folder decided on, as it is read from there: never into a folder
// that took its name meanwhile (renamed inside a parent others may write, and another made).
TEST_F(LanguageIni, ASettingIsWrittenIntoTheHeldFolderWhateverItsPathNamesNow) {
    const fs::path program = dir_ / "program";
    fs::create_directories(program);
    ::chmod(program.c_str(), 0755);
    const plat::HeldFolder held = plat::HeldFolder::open(program);
    const IniFile settings(held, kConfigFileName);
    ASSERT_TRUE(write_ini_string(settings, "CAPTURE", "SAVEPATH", "/first"));

    const fs::path moved = dir_ / "program.moved";
    fs::rename(program, moved);
    fs::create_directories(program);
    ASSERT_TRUE(write_ini_string(settings, "GENERAL", "OPENFOLDERPATH", "/second"));
    EXPECT_FALSE(fs::exists(program / kConfigFileName));
    const auto written = plat::read_whole_file(moved / kConfigFileName);
    ASSERT_TRUE(written);
    EXPECT_NE(written->find("SAVEPATH=/first"), std::string::npos) << *written;
    EXPECT_NE(written->find("OPENFOLDERPATH=/second"), std::string::npos) << *written;
    EXPECT_EQ(read_ini_string({}, settings, "GENERAL", "OPENFOLDERPATH"), "/second");
}

TEST(LanguageText, TheBuiltInCopyIsTheLanguageFileTheProgramWrites) {
    EXPECT_EQ(language_text_from(built_in_language_file(), "IDS_CAPTION_OK"), "OK");
    std::ifstream in(fs::path(TREVIK_TEST_SOURCE_DIR) / "viewer" / "res" / "Tarsel Bendro_string.ini",
                     std::ios::binary);
    const std::string shipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(built_in_language_file(), shipped);
}

} // namespace
