/*
 * Checks the start-up step that writes the map page, the language file, the settings file and the
 * logo into a folder opened as a HeldFolder. Each test gets a fresh temporary folder and a logo
 * producer that counts its calls, so a test can show when the logo was built. The cases cover a
 * first and a second start, logos of other lengths, entries that are folders, a missing folder,
 * folders other users could change, a sticky folder and a language file others may write. The
 * `StartupFileResult` flags and its `why` text are compared with what is actually on disk.
 */
#include "viewer/startup_files.h"

#include "platform/ini/atomic_file.h"
#include "tests/support/as_ordinary_user.h"
#include "viewer/model_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class StartupFiles : public testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps parallel test processes apart, and `remove_all` clears
        // whatever an earlier, aborted run left behind.
        dir_ = fs::temp_directory_path() / ("trevik_startup_files_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::function<std::string()> logo_writer() {
        // Returns exactly `kLogoFileLength` bytes, so on a later start the logo it wrote has the
        // right length and is kept.
        return [this] {
            ++logo_writes_;
            return std::string(kLogoFileLength, 'L');
        };
    }
    // The files written into folder, held as start-up holds it.
    StartupFileResult write_startup_files(const fs::path& folder, std::string_view map,
                                          std::string_view language,
                                          const std::function<std::string()>& logo) {
        // Calls the free function of the same name, which this helper hides inside the fixture.
        return ::write_startup_files(plat::HeldFolder::open(folder), map, language, logo);
    }
    // An unreadable or absent file reads as "<missing>", which no expected content equals.
    std::string read(const char* name) { return plat::read_whole_file(dir_ / name).value_or("<missing>"); }
    fs::path dir_;
    int logo_writes_ = 0;
};

TEST_F(StartupFiles, WritesEverythingIntoAnEmptyFolder) {
    StartupFileResult r = write_startup_files(dir_, "<html/>", "[STRINGTABLE]\r\n", logo_writer());
    EXPECT_TRUE(r.map_written && r.language_written && r.config_created && r.logo_written);
    EXPECT_EQ(read("map.html"), "<html/>");
    EXPECT_EQ(read("Tarsel Bendro_string.ini"), "[STRINGTABLE]\r\n");
    // A newly created settings file holds a single space.
    EXPECT_EQ(read("Tarsel Bendro_config.ini"), " ");
    EXPECT_EQ(logo_writes_, 1);
    // A second start rewrites the page and the language file, keeps the rest.
    r = write_startup_files(dir_, "<html>2</html>", "[STRINGTABLE]\r\nX = \"2\"\r\n", logo_writer());
    // The settings file exists now, and the logo has the right length, so neither is written and
    // the producer is not called again.
    EXPECT_FALSE(r.config_created);
    EXPECT_FALSE(r.logo_written);
    EXPECT_EQ(logo_writes_, 1);
    EXPECT_EQ(read("map.html"), "<html>2</html>");
}

TEST_F(StartupFiles, LogoOfAnotherLengthIsRewritten) {
    // One byte short, one byte long and empty: each pass must rewrite the logo and call the
    // producer exactly once more.
    for (std::uintmax_t len : {kLogoFileLength - 1, kLogoFileLength + 1, std::uintmax_t{0}}) {
        ASSERT_TRUE(plat::write_file_atomically(dir_ / "LOGO_1.bmp", std::string(len, 'x')));
        int before = logo_writes_;
        EXPECT_TRUE(write_startup_files(dir_, "m", "l", logo_writer()).logo_written) << len;
        EXPECT_EQ(logo_writes_, before + 1);
    }
    fs::remove(dir_ / "LOGO_1.bmp");
    // With a folder where the logo should be, nothing is written and `logo_written` stays false.
    fs::create_directories(dir_ / "LOGO_1.bmp"); // not a file at all
    EXPECT_EQ(write_startup_files(dir_, "m", "l", logo_writer()).logo_written, false);
}

TEST_F(StartupFiles, SettingsFileIsNeverTouchedOnceItExists) {
    // A folder under the settings name counts as an existing settings file and is left as it is.
    fs::create_directories(dir_ / kConfigFileName); // exists, and cannot be read as a file
    StartupFileResult r = write_startup_files(dir_, "m", "l", logo_writer());
    EXPECT_FALSE(r.config_created);
    EXPECT_TRUE(fs::is_directory(dir_ / kConfigFileName));
}

TEST_F(StartupFiles, LanguageFileThatCannotBeWrittenSkipsSettingsAndLogo) {
    // A non-empty folder cannot be replaced by the language file; the map is still written, but
    // the settings file and logo steps are skipped, so the producer never runs.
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

// ---- A folder whose files a read would not take ----

enum class Open {
    // Mode bits the folder gets in each case.
    ToAll,               // 0777
    ToAnotherUsersGroup, // 0775, its group another user's
    AnotherUsers,        // 0755, another user's
};

struct OpenCase {
    const char* name;
    Open open;
    // Giving the folder to another user or group needs root; without it the case is skipped.
    bool needs_root;
    // Text that `why` must contain.
    const char* reason;
};

// Makes gtest print a case by its name alone.
void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class StartupFilesOpenFolder : public StartupFiles, public testing::WithParamInterface<OpenCase> {};

// Where the read would refuse the folder's files (another user could replace them), start-up writes
// nothing there, and says why.
TEST_P(StartupFilesOpenFolder, NothingIsWritten) {
    const OpenCase& c = GetParam();
    // Stays null for `ToAll`, which needs no other user.
    const passwd* other = nullptr;
    if (c.needs_root) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "another user's folder needs root";
        std::string problem;
        other = trevik_test::as_user_detail::test_user("trevik-test-b", problem);
        ASSERT_NE(other, nullptr) << problem;
    }
    switch (c.open) {
    case Open::ToAll:
        ::chmod(dir_.c_str(), 0777);
        break;
    case Open::ToAnotherUsersGroup:
        // An owner of -1 leaves the owner as it is and changes only the group.
        ASSERT_EQ(::chown(dir_.c_str(), static_cast<uid_t>(-1), other->pw_gid), 0);
        ::chmod(dir_.c_str(), 0775);
        break;
    case Open::AnotherUsers:
        ASSERT_EQ(::chown(dir_.c_str(), other->pw_uid, other->pw_gid), 0);
        ::chmod(dir_.c_str(), 0755);
        break;
    }
    const StartupFileResult r = write_startup_files(dir_, "m", "l", logo_writer());
    EXPECT_FALSE(r.map_written || r.language_written || r.config_created || r.logo_written);
    EXPECT_NE(r.why.find(c.reason), std::string::npos) << r.why;
    // Empty means no temporary file was left either.
    EXPECT_TRUE(fs::is_empty(dir_));
    EXPECT_EQ(logo_writes_, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFilesOpenFolder,
    testing::Values(OpenCase{"open_to_all", Open::ToAll, false, "may be changed by other users"},
                    OpenCase{"open_to_another_users_group", Open::ToAnotherUsersGroup, true,
                             "may be changed by other users"},
                    OpenCase{"another_users", Open::AnotherUsers, true, "belongs to another user"}),
    [](const testing::TestParamInfo<OpenCase>& i) { return std::string(i.param.name); });

// A sticky folder of the user's keeps the user's files: they are written. A logo of the right length
// that another user left there is not the viewer's: it is replaced.
TEST_F(StartupFiles, StickyFolderTakesTheFilesAndAnotherUsersLogoIsReplaced) {
    ::chmod(dir_.c_str(), 01777);
    // Only root can leave a file of another user's, so an ordinary run checks just that a sticky
    // folder of its own takes the files.
    if (::geteuid() == 0) {
        std::string problem;
        const passwd* other = trevik_test::as_user_detail::test_user("trevik-test-b", problem);
        ASSERT_NE(other, nullptr) << problem;
        // Right length but owned by another user: the 'L' contents checked below show it was
        // replaced.
        ASSERT_TRUE(plat::write_file_atomically(dir_ / kLogoFileName, std::string(kLogoFileLength, 'x')));
        ASSERT_EQ(::chown((dir_ / kLogoFileName).c_str(), other->pw_uid, other->pw_gid), 0);
    }
    const StartupFileResult r = write_startup_files(dir_, "m", "l", logo_writer());
    EXPECT_TRUE(r.map_written && r.language_written && r.config_created && r.logo_written) << r.why;
    EXPECT_EQ(read(kLogoFileName), std::string(kLogoFileLength, 'L'));
}

// A file kept writable by others is written back closed to them, so that its read takes it.
TEST_F(StartupFiles, ALanguageFileOthersMayWriteIsWrittenClosed) {
    ASSERT_TRUE(plat::write_file_atomically(dir_ / kLanguageFileName, "old"));
    ::chmod((dir_ / kLanguageFileName).c_str(), 0666);
    ASSERT_TRUE(write_startup_files(dir_, "m", "l", logo_writer()).language_written);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / kLanguageFileName).c_str(), &st), 0);
    // The mask keeps the permission, setuid, setgid and sticky bits; 0666 became 0644, closed to
    // group and others.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Reading through a HeldFolder, with a 100-byte limit, accepts the rewritten file.
    EXPECT_TRUE(plat::HeldFolder::open(dir_).read_file(kLanguageFileName, 100));
}

} // namespace
