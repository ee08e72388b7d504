// The update checker is started from the very file judged in the viewer's folder: a program of this
// user or root, closed to others' writes, in a folder where no other user can replace it. A checker
// that fails the judgement, or cannot be run, is not started and the reason names it; one replaced
// after the judgement is not the one that runs.

#include "tests/support/as_ordinary_user.h"
#include "viewer/update_launcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <filesystem>
#include <ostream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char* kChecker = "Tarsel_Bendro_update";

// What stands in the checker's place, and what the folder is.
enum class Layout {
    Own,             // a copy of touch, 0755, this user's, in a 0755 folder
    StickyFolder,    // the same in a 1777 folder
    OtherUsers,      // the copy another user's
    GroupWritable,   // 0775, its group another user's
    OtherWritable,   // 0757
    OpenFolder,      // the copy in a 0777 folder
    NotExecutable,   // 0644
    Link,            // a link to the copy
    Script,          // a shell script, 0755, this user's
};

struct LaunchCase {
    const char* name;
    Layout layout;
    bool needs_root;     // lays out another user's files
    bool started;        // the marker is made
    const char* reason;  // part of the reason when not started
};

void PrintTo(const LaunchCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateLauncherCase : public testing::TestWithParam<LaunchCase> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "trevik-launcher-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        ::chmod(base_.c_str(), 0755);
        folder_ = base_ / "program";
        fs::create_directory(folder_);
        ::chmod(folder_.c_str(), 0755);
        marker_ = base_ / "ran";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    // A copy of a system program under the checker's name (or another), mode given.
    void copy_program(const char* program, const fs::path& to, unsigned mode) {
        fs::copy_file(program, to, fs::copy_options::overwrite_existing);
        ASSERT_EQ(::chmod(to.c_str(), mode), 0);
    }
    // The checker runs detached: its marker comes when it comes (at most 10 s).
    bool marker_made() {
        for (int i = 0; i < 500 && !fs::exists(marker_); ++i)
            ::usleep(20000);
        return fs::exists(marker_);
    }

    fs::path base_, folder_, marker_;
};

// Laid out as the case says, the checker is started (touch makes the marker) or refused, saying why.
TEST_P(UpdateLauncherCase, StartsOnlyAJudgedProgram) {
    const LaunchCase& c = GetParam();
    const passwd* other = nullptr;
    if (c.needs_root) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "another user's files need root";
        std::string problem;
        other = trevik_test::as_user_detail::test_user("trevik-test-b", problem);
        ASSERT_NE(other, nullptr) << problem;
    }
    const fs::path checker = folder_ / kChecker;
    switch (c.layout) {
    case Layout::Own:
        copy_program("/usr/bin/touch", checker, 0755);
        break;
    case Layout::StickyFolder:
        copy_program("/usr/bin/touch", checker, 0755);
        ::chmod(folder_.c_str(), 01777);
        break;
    case Layout::OtherUsers:
        copy_program("/usr/bin/touch", checker, 0755);
        ASSERT_EQ(::chown(checker.c_str(), other->pw_uid, other->pw_gid), 0);
        break;
    case Layout::GroupWritable:
        copy_program("/usr/bin/touch", checker, 0775);
        ASSERT_EQ(::chown(checker.c_str(), static_cast<uid_t>(-1), other->pw_gid), 0);
        ::chmod(checker.c_str(), 0775);
        break;
    case Layout::OtherWritable:
        copy_program("/usr/bin/touch", checker, 0757);
        break;
    case Layout::OpenFolder:
        copy_program("/usr/bin/touch", checker, 0755);
        ::chmod(folder_.c_str(), 0777);
        break;
    case Layout::NotExecutable:
        copy_program("/usr/bin/touch", checker, 0644);
        break;
    case Layout::Link:
        copy_program("/usr/bin/touch", base_ / "touch", 0755);
        fs::create_symlink(base_ / "touch", checker);
        break;
    case Layout::Script:
        std::ofstream(checker) << "#!/bin/sh\ntouch \"$1\"\n";
        ::chmod(checker.c_str(), 0755);
        break;
    }
    const plat::HeldFolder folder = plat::HeldFolder::open(folder_);
    ASSERT_TRUE(folder);
    ProcessUpdateLauncher launcher;
    std::string why;
    const bool started = launcher.Start(folder, kChecker, marker_.string(), &why);
    EXPECT_EQ(started, c.started) << why;
    if (c.started) {
        EXPECT_TRUE(marker_made());
        return;
    }
    // The file, or the folder that lets others replace it, is named.
    EXPECT_TRUE(why.find(kChecker) != std::string::npos || why.rfind(folder_.string(), 0) == 0) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    ::usleep(300000);
    EXPECT_FALSE(fs::exists(marker_)) << "the checker ran";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateLauncherCase,
    testing::Values(LaunchCase{"own_program", Layout::Own, false, true, ""},
                    LaunchCase{"own_program_in_a_sticky_folder", Layout::StickyFolder, false, true, ""},
                    LaunchCase{"another_users_program", Layout::OtherUsers, true, false, "belongs to another user"},
                    LaunchCase{"writable_by_another_users_group", Layout::GroupWritable, true, false,
                               "may be changed by other users"},
                    LaunchCase{"writable_by_everyone", Layout::OtherWritable, false, false,
                               "may be changed by other users"},
                    LaunchCase{"in_a_folder_everyone_may_write", Layout::OpenFolder, false, false,
                               "who could replace its files"},
                    LaunchCase{"not_executable", Layout::NotExecutable, false, false, "Permission denied"},
                    LaunchCase{"a_link", Layout::Link, false, false, "is a link"},
                    LaunchCase{"a_script", Layout::Script, false, false, "No such file or directory"}),
    [](const testing::TestParamInfo<LaunchCase>& i) { return std::string(i.param.name); });

// A checker replaced (renamed over) after it was judged: the file judged runs, not the one its name
// names now (touch makes a file, mkdir would make a folder).
TEST_F(UpdateLauncherCase, ReplacedAfterTheJudgementTheJudgedFileRuns) {
    const fs::path checker = folder_ / kChecker;
    copy_program("/usr/bin/touch", checker, 0755);
    const plat::HeldFolder folder = plat::HeldFolder::open(folder_);
    std::string why;
    const plat::UniqueFd judged = open_program(folder, kChecker, &why);
    ASSERT_TRUE(judged) << why;
    copy_program("/bin/mkdir", folder_ / ".replacement", 0755);
    fs::rename(folder_ / ".replacement", checker);
    ASSERT_TRUE(start_program(judged, kChecker, marker_.string(), &why)) << why;
    ASSERT_TRUE(marker_made());
    EXPECT_TRUE(fs::is_regular_file(marker_)) << "the replacement ran";
}

// The folder's name made to name another folder after it was held: the held one's checker runs.
TEST_F(UpdateLauncherCase, FolderRenamedAfterTheStartTheHeldOnesCheckerRuns) {
    copy_program("/usr/bin/touch", folder_ / kChecker, 0755);
    const plat::HeldFolder folder = plat::HeldFolder::open(folder_);
    fs::rename(folder_, base_ / "moved");
    fs::create_directory(folder_);
    copy_program("/bin/mkdir", folder_ / kChecker, 0755);
    ProcessUpdateLauncher launcher;
    std::string why;
    ASSERT_TRUE(launcher.Start(folder, kChecker, marker_.string(), &why)) << why;
    ASSERT_TRUE(marker_made());
    EXPECT_TRUE(fs::is_regular_file(marker_)) << "the checker now named by the path ran";
}

} // namespace
