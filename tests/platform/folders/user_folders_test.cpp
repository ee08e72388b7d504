// The user's own folders: XDG variables, HOME, and never a shared folder in their place.
#include "platform/folders/user_folders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Sets (or, for nullopt, removes) environment variables for one test and puts them back after.
class ScopedEnvironment {
public:
    void set(const char* name, std::optional<std::string> value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class UserFolders : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "user-folders-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const char* v :
             {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
            env_.set(v, std::nullopt);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
    ScopedEnvironment env_;
};

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(UserFolders, XdgVariablesFirstThenHomeNeverAShareFolder) {
    EXPECT_EQ(plat::config_home(), std::nullopt);
    EXPECT_EQ(plat::cache_home(), std::nullopt);
    EXPECT_EQ(plat::data_home(), std::nullopt);
    EXPECT_EQ(plat::runtime_folder(), std::nullopt);
    ASSERT_TRUE(plat::user_folder_problem().has_value());
    EXPECT_NE(plat::user_folder_problem()->find("HOME"), std::string::npos);

    env_.set("HOME", "relative/home"); // not a folder anyone can rely on
    EXPECT_EQ(plat::cache_home(), std::nullopt);

    env_.set("HOME", root_.string());
    EXPECT_EQ(plat::config_home(), root_ / ".config");
    EXPECT_EQ(plat::cache_home(), root_ / ".cache");
    EXPECT_EQ(plat::data_home(), root_ / ".local/share");
    EXPECT_EQ(plat::user_folder_problem(), std::nullopt);

    env_.set("XDG_CACHE_HOME", (root_ / "c").string());
    env_.set("XDG_CONFIG_HOME", "not/absolute");
    EXPECT_EQ(plat::cache_home(), root_ / "c");
    EXPECT_EQ(plat::config_home(), root_ / ".config");
}

TEST_F(UserFolders, NoHomeIsAProblemEvenWithEveryXdgFolder) {
    // The default capture folders live in the home folder; without one they would go to /tmp.
    env_.set("XDG_CONFIG_HOME", (root_ / "config").string());
    env_.set("XDG_CACHE_HOME", (root_ / "cache").string());
    env_.set("XDG_DATA_HOME", (root_ / "data").string());
    ASSERT_TRUE(plat::user_folder_problem().has_value());
    EXPECT_NE(plat::user_folder_problem()->find("HOME"), std::string::npos);
    env_.set("HOME", root_.string());
    EXPECT_EQ(plat::user_folder_problem(), std::nullopt);
}

TEST_F(UserFolders, AFolderOfSomebodyElseIsAProblem) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root owns every folder it is shown; checked as an ordinary user";
    env_.set("HOME", "/");
    ASSERT_TRUE(plat::user_folder_problem().has_value());
    EXPECT_NE(plat::user_folder_problem()->find("not a folder of your own"), std::string::npos);
}

TEST_F(UserFolders, RuntimeFolderMustBeOursAndClosed) {
    fs::create_directory(root_ / "run");
    ::chmod((root_ / "run").c_str(), 0700);
    env_.set("XDG_RUNTIME_DIR", (root_ / "run").string());
    EXPECT_EQ(plat::runtime_folder(), root_ / "run");
    ::chmod((root_ / "run").c_str(), 0755); // others may enter: not a runtime folder
    EXPECT_EQ(plat::runtime_folder(), std::nullopt);
    fs::create_directory_symlink(root_ / "run", root_ / "link");
    ::chmod((root_ / "run").c_str(), 0700);
    env_.set("XDG_RUNTIME_DIR", (root_ / "link").string());
    EXPECT_EQ(plat::runtime_folder(), std::nullopt);
}

TEST_F(UserFolders, PrivateFoldersAreMadeForTheUserAlone) {
    const fs::path deep = root_ / "a" / "b" / "c";
    std::string error;
    ASSERT_TRUE(plat::make_private_folder(deep, &error)) << error;
    EXPECT_EQ(mode_of(root_ / "a"), 0700u);
    EXPECT_EQ(mode_of(deep), 0700u);

    // An existing folder of ours that others could enter is narrowed.
    ::chmod(deep.c_str(), 0777);
    ASSERT_TRUE(plat::make_private_folder(deep, &error)) << error;
    EXPECT_EQ(mode_of(deep), 0700u);

    // A link, a file, a relative path: refused.
    fs::create_directory_symlink(deep, root_ / "link");
    EXPECT_FALSE(plat::make_private_folder(root_ / "link", &error));
    EXPECT_NE(error.find("not a folder"), std::string::npos);
    {
        std::FILE* f = std::fopen((root_ / "file").c_str(), "w");
        std::fclose(f);
    }
    EXPECT_FALSE(plat::make_private_folder(root_ / "file", &error));
    EXPECT_FALSE(plat::make_private_folder("relative/folder", &error));
}

TEST_F(UserFolders, AFolderInsideOneThatOthersMayChangeIsRefused) {
    // Whoever may rename entries in a folder above could swap the private folder for their own.
    const fs::path open_level = root_ / "open";
    fs::create_directory(open_level);
    ::chmod(open_level.c_str(), 0777);
    std::string error;
    EXPECT_FALSE(plat::make_private_folder(open_level / "mine" / "download", &error));
    EXPECT_NE(error.find("may be changed by other users"), std::string::npos) << error;
    // The sticky bit keeps others from moving what is ours (as in /tmp).
    ::chmod(open_level.c_str(), 01777);
    EXPECT_TRUE(plat::make_private_folder(open_level / "mine" / "download", &error)) << error;
    // Open again, below a level of ours that is fine: the open level still counts.
    ::chmod(open_level.c_str(), 0777);
    EXPECT_FALSE(plat::make_private_folder(open_level / "mine" / "download", &error));
}

TEST_F(UserFolders, AFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    const fs::path theirs = root_ / "theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(plat::make_private_folder(theirs, &error));
    EXPECT_NE(error.find("another user"), std::string::npos);
    // A folder of ours inside theirs: they could swap it, even closed to group and others.
    ::chmod(theirs.c_str(), 0755);
    EXPECT_FALSE(plat::make_private_folder(theirs / "download", &error));
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
    // And HOME pointing there is not a home of ours.
    env_.set("HOME", theirs.string());
    ASSERT_TRUE(plat::user_folder_problem().has_value());
}

} // namespace
