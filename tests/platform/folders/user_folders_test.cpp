// The user's own folders: XDG variables, HOME, and never a shared folder in their place.
#include "platform/folders/user_folders.h"

#include "tests/support/as_ordinary_user.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// Another user, made with useradd; the ordinary user the cases run again as is the first.
const passwd* other_user() {
    std::string problem;
    const passwd* user = trevik_test::as_user_detail::test_user("trevik-test-b", problem);
    EXPECT_NE(user, nullptr) << problem;
    return user;
}

TEST_F(UserFolders, AFolderOfSomebodyElseIsAProblem) {
    // Root owns every folder it is shown: the case runs as an ordinary user.
    if (trevik_test::rerun_as_ordinary_user_when_root())
        return;
    env_.set("HOME", "/");
    ASSERT_TRUE(plat::user_folder_problem().has_value());
    EXPECT_NE(plat::user_folder_problem()->find("not a folder of your own"), std::string::npos);
}

// A HOME that is not there is named as missing, not by the folder above it that is not the
// user's, and a folder below it is not made there; one the user may make (its parent is the user's
// own) is no problem.
TEST_F(UserFolders, AMissingHomeIsNamedAsMissing) {
    // Root owns every folder it is shown: the case runs as an ordinary user.
    if (trevik_test::rerun_as_ordinary_user_when_root())
        return;
    const std::string gone = "/trevik-no-such-home";
    ASSERT_FALSE(fs::exists(gone));
    const std::string missing = "HOME (" + gone + ") does not exist";
    struct Case {
        const char* what;
        std::string home;
        bool xdg_folders; // every XDG folder named, in a folder of the user's own
        std::optional<std::string> problem;
    } cases[] = {
        {"alone", gone, false, missing},
        {"with a trailing separator", gone + "/", false, missing},
        {"below it too", gone + "/sub", false, "HOME (" + gone + "/sub) does not exist"},
        {"with every XDG folder elsewhere", gone, true, missing},
        {"in a folder of the user's own", (root_ / "home").string(), false, std::nullopt},
    };
    for (const Case& c : cases) {
        env_.set("HOME", c.home);
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            env_.set(v, c.xdg_folders ? std::optional<std::string>((root_ / v).string()) : std::nullopt);
        EXPECT_EQ(plat::user_folder_problem(), c.problem) << c.what;
    }
    for (const std::string& home : {gone, gone + "/sub"}) {
        env_.set("HOME", home);
        std::string why;
        EXPECT_FALSE(plat::make_private_folder(fs::path(home) / ".cache" / "Tarsel Bendro" / "run", &why));
        EXPECT_NE(why.find("HOME (" + home + ") does not exist"), std::string::npos) << why;
    }
    EXPECT_FALSE(fs::exists(gone));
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

    // The same folder written with a trailing separator or ".", and through ".." of a level of ours.
    for (const fs::path& same :
         {fs::path(deep.string() + "/"), deep / ".", deep / "." / "", root_ / "a" / "b" / "x" / ".." / "c"}) {
        fs::path real;
        ASSERT_TRUE(plat::make_private_folder(same, &error, &real)) << same << ": " << error;
        EXPECT_EQ(real, deep) << same;
    }
    EXPECT_FALSE(plat::make_private_folder(deep / "..", &error)); // names no folder of its own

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

// A level above that another user or group may write through its access list could have the
// private folder swapped as well as one whose mode lets them; and the private folder's own default
// list would give them the files made in it.
TEST_F(UserFolders, AccessListsAboveAndOnThePrivateFolderAreJudged) {
    if (::geteuid() != 0 && ::getpwnam("trevik-test-b") == nullptr)
        GTEST_SKIP() << "the other test user, whom only root makes, is missing";
    const passwd* other = other_user();
    ASSERT_NE(other, nullptr);
    const std::string uid = std::to_string(other->pw_uid);
    const std::string gid = std::to_string(other->pw_gid);
    const std::string name = other->pw_name;
    const auto setfacl = [](std::vector<std::string> argv, const fs::path& path) {
        argv.insert(argv.begin(), "setfacl");
        argv.push_back(path.string());
        std::string output;
        EXPECT_EQ(trevik_test::as_user_detail::run(argv, output), 0) << output;
    };
    struct Row {
        const char* what;
        std::vector<std::string> level; // setfacl arguments for the level above
        bool made;
        const char* reason;
    } rows[] = {
        {"named user may write the level", {"-m", "u:" + uid + ":rwx"}, false, "lets user"},
        {"named group may write the level", {"-m", "g:" + gid + ":rwx"}, false, "lets group"},
        {"named user, the mask without write", {"-m", "u:" + uid + ":rwx,m::rx"}, true, ""},
        {"named user may read the level", {"-m", "u:" + uid + ":rx"}, true, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path level = root_ / "level";
        fs::remove_all(level);
        fs::create_directory(level);
        ::chmod(level.c_str(), 0755);
        setfacl(r.level, level);
        std::string error;
        EXPECT_EQ(plat::make_private_folder(level / "mine", &error), r.made) << error;
        if (!r.made) {
            EXPECT_NE(error.find(level.string() + " (above it) may be changed by other users"), std::string::npos)
                << error;
            EXPECT_NE(error.find(r.reason), std::string::npos) << error;
            EXPECT_FALSE(fs::exists(level / "mine"));
        }
    }
    // The folder there already, with a default list for the other user: what is made in it from now
    // on is the user's alone.
    const fs::path mine = root_ / "mine";
    fs::create_directory(mine);
    ::chmod(mine.c_str(), 0700);
    setfacl({"-d", "-m", "u:" + uid + ":rwx"}, mine);
    std::string error;
    ASSERT_TRUE(plat::make_private_folder(mine, &error)) << error;
    std::string listed;
    trevik_test::as_user_detail::run({"getfacl", "--omit-header", "--default", mine.string()}, listed);
    EXPECT_EQ(listed.find("user:" + uid), std::string::npos) << listed;
    EXPECT_EQ(listed.find("user:" + name), std::string::npos) << listed;
}

TEST_F(UserFolders, AFolderOfAnotherUserIsRefused) {
    std::string error;
    if (::geteuid() != 0) {
        // As an ordinary user, root's folders are somebody else's.
        EXPECT_FALSE(plat::make_private_folder("/usr", &error));
        EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
        env_.set("HOME", "/usr");
        EXPECT_TRUE(plat::user_folder_problem().has_value());
        return;
    }
    const passwd* other = other_user();
    ASSERT_NE(other, nullptr);
    const fs::path theirs = root_ / "theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), other->pw_uid, other->pw_gid), 0);
    EXPECT_FALSE(plat::make_private_folder(theirs, &error));
    EXPECT_NE(error.find("another user"), std::string::npos);
    // A folder of ours inside theirs: they could swap it, even closed to group and others.
    ::chmod(theirs.c_str(), 0755);
    EXPECT_FALSE(plat::make_private_folder(theirs / "download", &error));
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(theirs / "download")); // nothing is made below a level that failed
    // And HOME pointing there is not a home of ours.
    env_.set("HOME", theirs.string());
    ASSERT_TRUE(plat::user_folder_problem().has_value());
}

// Links on the way to the private folder, checked as an ordinary user A: another user's (B's) link,
// even one that leads to A's own cache, is refused and named; a link of A's own or root's is
// followed when what it leads to passes the same rules.
TEST_F(UserFolders, LinksAboveThePrivateFolderAreCheckedWithoutFollowingThem) {
    const char* scene_variable = "TREVIK_TEST_LINK_SCENE";
    if (std::getenv(scene_variable) == nullptr) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "laying out other users' links needs root";
        std::string problem;
        const passwd* pa = trevik_test::as_user_detail::ordinary_user(problem);
        ASSERT_NE(pa, nullptr) << problem;
        struct Ids {
            uid_t uid;
            gid_t gid;
        };
        const Ids a_ids{pa->pw_uid, pa->pw_gid};
        const passwd* pb = other_user();
        ASSERT_NE(pb, nullptr);
        const Ids b_ids{pb->pw_uid, pb->pw_gid};
        const Ids* a = &a_ids;
        const Ids* b = &b_ids;
        // The scene, as root lays it out: A's home, a shared sticky folder (as /tmp), B's folder,
        // and links in the shared folder owned by B, by A and by root.
        ::chmod(root_.c_str(), 0755);
        const fs::path home_a = root_ / "home-a";
        const fs::path home_b = root_ / "home-b";
        const fs::path shared = root_ / "shared";
        const fs::path open = root_ / "open";
        // B's folder that anyone may write in, and a folder inside it.
        const fs::path open_b = root_ / "open-b";
        fs::create_directories(home_a / ".cache" / "inner");
        fs::create_directories(open_b / "sub");
        for (const fs::path& p : {open_b, open_b / "sub"}) {
            ASSERT_EQ(::chown(p.c_str(), b->uid, b->gid), 0);
            ::chmod(p.c_str(), 0777);
        }
        fs::create_directories(home_b);
        fs::create_directories(shared);
        fs::create_directories(open);
        ::chmod(shared.c_str(), 01777);
        ::chmod(open.c_str(), 0777);
        for (const fs::path& p : {home_a, home_a / ".cache", home_a / ".cache" / "inner"})
            ASSERT_EQ(::chown(p.c_str(), a->uid, a->gid), 0);
        ::chmod(home_a.c_str(), 0700);
        ASSERT_EQ(::chown(home_b.c_str(), b->uid, b->gid), 0);
        ::chmod(home_b.c_str(), 0755);
        struct Link {
            fs::path at;
            fs::path to;
            uid_t uid;
            gid_t gid;
        } links[] = {
            {shared / "cache-of-b", home_a / ".cache", b->uid, b->gid},
            {shared / "cache-of-a", home_a / ".cache", a->uid, a->gid},
            {shared / "cache-of-root", home_a / ".cache", 0, 0},
            {shared / "to-b", home_b, a->uid, a->gid},
            {shared / "relative-of-b", "../home-a/.cache", b->uid, b->gid},
            {shared / "chain", shared / "cache-of-b", a->uid, a->gid},
            {open / "cache-of-a", home_a / ".cache", a->uid, a->gid},
            {shared / "loop", shared / "loop", a->uid, a->gid},
            // A's own links in A's own folder, one to B's folder and one to A's.
            {home_a / "lnk", open_b / "sub", a->uid, a->gid},
            {home_a / "lnk-inner", home_a / ".cache" / "inner", a->uid, a->gid},
        };
        for (const Link& l : links) {
            fs::create_symlink(l.to, l.at);
            ASSERT_EQ(::lchown(l.at.c_str(), l.uid, l.gid), 0);
        }
        EXPECT_TRUE(trevik_test::rerun_as_ordinary_user_when_root(
            {std::string(scene_variable) + "=" + root_.string()}));
        // Nothing was made through a refused link in A's cache, nor, through A's link and "..", in
        // B's folder or beside the link.
        EXPECT_FALSE(fs::exists(home_a / ".cache" / "refused"));
        EXPECT_FALSE(fs::exists(open_b / "refused"));
        EXPECT_FALSE(fs::exists(home_a / "refused"));
        return;
    }
    const char* scene = std::getenv(scene_variable);
    ASSERT_NE(scene, nullptr);
    const fs::path base = scene;
    struct Case {
        const char* below;
        bool accepted;
        std::string named; // the level the refusal names
        std::string why;
    } cases[] = {
        {"shared/cache-of-b", false, "shared/cache-of-b", "is a link of another user"},
        {"shared/relative-of-b", false, "shared/relative-of-b", "is a link of another user"},
        {"shared/chain", false, "shared/cache-of-b", "is a link of another user"},
        {"shared/to-b", false, "home-b", "belongs to another user"},
        {"open/cache-of-a", false, "open", "may be changed by other users"},
        {"shared/loop", false, "shared/loop", "too many links"},
        // ".." after A's own link is the folder above where the link leads (B's), as the kernel
        // takes it, not the folder that holds the link.
        {"home-a/lnk/..", false, "open-b", "belongs to another user"},
        {"home-a/lnk/../sub/..", false, "open-b", "belongs to another user"},
        {"home-a/lnk-inner/..", true, "", ""},
        {"home-a/.cache/inner/..", true, "", ""},
        {"shared/cache-of-a", true, "", ""},
        {"shared/cache-of-root", true, "", ""},
        {"home-a/.cache", true, "", ""},
    };
    for (const Case& c : cases) {
        const fs::path folder = base / c.below / (c.accepted ? "Tarsel Bendro" : "refused") / "download";
        std::string error;
        const bool accepted = plat::make_private_folder(folder, &error);
        EXPECT_EQ(accepted, c.accepted) << c.below << ": " << error;
        if (!c.accepted) {
            EXPECT_NE(error.find((base / c.named).string()), std::string::npos) << error;
            EXPECT_NE(error.find(c.why), std::string::npos) << error;
        } else {
            EXPECT_EQ(mode_of(base / "home-a/.cache/Tarsel Bendro/download"), 0700u) << c.below;
        }
        std::cout << "| " << c.below << " | " << (accepted ? "accepted" : "refused: " + error) << " |\n";
    }
}

} // namespace
