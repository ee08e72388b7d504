#include "viewer/startup_files.h"

#include "platform/ini/atomic_file.h"
#include "viewer/model_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class StartupFiles : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("trevik_startup_files_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::function<bool(const fs::path&)> logo_writer() {
        return [this](const fs::path& p) {
            ++logo_writes_;
            return plat::write_file_atomically(p, std::string(kLogoFileLength, 'L'));
        };
    }
    std::string read(const char* name) { return plat::read_whole_file(dir_ / name).value_or("<missing>"); }
    fs::path dir_;
    int logo_writes_ = 0;
};

TEST_F(StartupFiles, WritesEverythingIntoAnEmptyFolder) {
    StartupFileResult r = write_startup_files(dir_, "<html/>", "[STRINGTABLE]\r\n", logo_writer());
    EXPECT_TRUE(r.map_written && r.language_written && r.config_created && r.logo_written);
    EXPECT_EQ(read("map.html"), "<html/>");
    EXPECT_EQ(read("Tarsel Bendro_string.ini"), "[STRINGTABLE]\r\n");
    EXPECT_EQ(read("Tarsel Bendro_config.ini"), " ");
    EXPECT_EQ(logo_writes_, 1);
    // A second start rewrites the page and the language file, keeps the rest.
    r = write_startup_files(dir_, "<html>2</html>", "[STRINGTABLE]\r\nX = \"2\"\r\n", logo_writer());
    EXPECT_FALSE(r.config_created);
    EXPECT_FALSE(r.logo_written);
    EXPECT_EQ(logo_writes_, 1);
    EXPECT_EQ(read("map.html"), "<html>2</html>");
}

TEST_F(StartupFiles, LogoOfAnotherLengthIsRewritten) {
    for (std::uintmax_t len : {kLogoFileLength - 1, kLogoFileLength + 1, std::uintmax_t{0}}) {
        ASSERT_TRUE(plat::write_file_atomically(dir_ / "LOGO_1.bmp", std::string(len, 'x')));
        int before = logo_writes_;
        EXPECT_TRUE(write_startup_files(dir_, "m", "l", logo_writer()).logo_written) << len;
        EXPECT_EQ(logo_writes_, before + 1);
    }
    fs::remove(dir_ / "LOGO_1.bmp");
    fs::create_directories(dir_ / "LOGO_1.bmp"); // not a file at all
    EXPECT_EQ(write_startup_files(dir_, "m", "l", logo_writer()).logo_written, false);
}

TEST_F(StartupFiles, SettingsFileIsNeverTouchedOnceItExists) {
    fs::create_directories(dir_ / kConfigFileName); // exists, and cannot be read as a file
    StartupFileResult r = write_startup_files(dir_, "m", "l", logo_writer());
    EXPECT_FALSE(r.config_created);
    EXPECT_TRUE(fs::is_directory(dir_ / kConfigFileName));
}

TEST_F(StartupFiles, LanguageFileThatCannotBeWrittenSkipsSettingsAndLogo) {
    fs::create_directories(dir_ / kLanguageFileName / "occupied"); // a non-empty folder in its place
    StartupFileResult r = write_startup_files(dir_, "m", "l", logo_writer());
    EXPECT_TRUE(r.map_written);
    EXPECT_FALSE(r.language_written);
    EXPECT_FALSE(r.config_created);
    EXPECT_FALSE(r.logo_written);
    EXPECT_FALSE(fs::exists(dir_ / kConfigFileName));
    EXPECT_EQ(logo_writes_, 0);
}

TEST_F(StartupFiles, MissingFolderWritesNothing) {
    StartupFileResult r = write_startup_files(dir_ / "gone", "m", "l", logo_writer());
    EXPECT_FALSE(r.map_written || r.language_written || r.config_created || r.logo_written);
}

} // namespace
