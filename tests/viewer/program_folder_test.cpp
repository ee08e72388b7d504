#include "viewer/program_folder.h"

#include "tests/support/as_ordinary_user.h"
#include "viewer/model_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(ProgramFolder, ModulePathIsCutAfterItsLastSeparator) {
    EXPECT_EQ(folder_of_module_path("C:\\Program Files\\Tarsel\\trevik.exe"), "C:\\Program Files\\Tarsel\\");
    EXPECT_EQ(folder_of_module_path("/opt/tarsel/bin/trevik"), "/opt/tarsel/bin/");
    EXPECT_EQ(folder_of_module_path("C:\\a/b\\c/trevik"), "C:\\a/b\\");
    EXPECT_EQ(folder_of_module_path("trevik"), "trevik");
}

TEST(ProgramFolder, PerUserFolderIsBelowTheUsersDataFolder) {
    fs::path per_user = per_user_data_folder("/home/u/.data", "/home/u");
    EXPECT_EQ(per_user, fs::path("/home/u/.data/Tarsel Bendro/"));
    EXPECT_EQ(per_user_data_folder(nullptr, "/home/u"), fs::path("/home/u/.local/share/Tarsel Bendro/"));
    EXPECT_EQ(per_user_data_folder("relative", "/home/u"), fs::path("/home/u/.local/share/Tarsel Bendro/"));
    EXPECT_EQ(per_user_data_folder(nullptr, nullptr), fs::path());
}

TEST(ProgramFolder, RunningProgramFolderEndsWithASeparator) {
    fs::path module = get_module_path();
    ASSERT_TRUE(module.is_absolute());
    EXPECT_TRUE(fs::exists(module));
    EXPECT_EQ(get_module_directory(), module.parent_path());
    std::string folder = get_exe_folder().string();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    const bool usable = ::access(get_module_directory().c_str(), W_OK) == 0 &&
                        folder_is_users_own(get_module_directory(), ::geteuid());
    EXPECT_EQ(fs::path(folder) == get_module_directory() / "", usable) << folder;
}

// ---- Whose folder it is ----

struct EntryCase {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool own; // for user 1000
};

TEST(ProgramFolder, AnEntryIsTheUsersOwnOnlyWhenNoOtherUserMayChangeIt) {
    const EntryCase cases[] = {
        {"own_folder_0755", 1000, S_IFDIR | 0755, true},
        {"own_folder_0700", 1000, S_IFDIR | 0700, true},
        {"roots_folder_0755", 0, S_IFDIR | 0755, true},
        {"own_file_0644", 1000, S_IFREG | 0644, true},
        {"roots_file_0444", 0, S_IFREG | 0444, true},
        {"own_folder_group_writable", 1000, S_IFDIR | 0775, false},
        {"own_folder_open_to_all", 1000, S_IFDIR | 0777, false},
        // A sticky bit keeps others from renaming this user's files, not from adding their own.
        {"own_folder_sticky_open_to_all", 1000, S_IFDIR | 01777, false},
        {"roots_folder_open_to_all", 0, S_IFDIR | 0777, false},
        {"own_file_group_writable", 1000, S_IFREG | 0664, false},
        {"own_file_others_writable", 1000, S_IFREG | 0646, false},
        {"another_users_folder_0755", 1001, S_IFDIR | 0755, false},
        {"another_users_file_0444", 1001, S_IFREG | 0444, false},
        {"own_link", 1000, S_IFLNK | 0777, false},
        {"roots_link", 0, S_IFLNK | 0777, false},
        {"own_fifo", 1000, S_IFIFO | 0600, false},
    };
    for (const EntryCase& c : cases)
        EXPECT_EQ(entry_is_users_own({c.owner, c.mode}, 1000), c.own) << c.name;
    // Root's own entries, as root sees them.
    EXPECT_TRUE(entry_is_users_own({0, S_IFDIR | 0700}, 0));
    EXPECT_FALSE(entry_is_users_own({1000, S_IFREG | 0644}, 0)) << "another user's file is not root's own";
}

TEST(ProgramFolder, UsableFolderIsTheProgramFolderElseThePerUserOne) {
    const fs::path per_user = "/home/u/.local/share/Tarsel Bendro/";
    EXPECT_EQ(choose_program_folder("/opt/app", true, per_user), fs::path("/opt/app/"));
    EXPECT_EQ(choose_program_folder("/opt/app", false, per_user), per_user);
    EXPECT_EQ(choose_program_folder("/opt/app", false, ""), fs::path("/opt/app/"));
    EXPECT_EQ(choose_program_folder("", false, per_user), per_user);
}

namespace {

// A folder with what a portable program folder holds, as this user makes it.
struct FolderCase {
    const char* name;
    std::function<void(const fs::path&)> change; // what happens to the folder before it is judged
    bool own;
};

void write_file(const fs::path& p) {
    std::ofstream(p) << "x";
}

// Run as whichever user runs the test: every change is one this user can make.
std::vector<FolderCase> this_users_cases() {
    auto mode = [](std::string name, mode_t m) {
        return [=](const fs::path& f) { ::chmod((f / name).c_str(), m); };
    };
    // A folder made under umask 002 is group-writable with the user's own group: the ordinary test
    // user's group is a user private group (no other member, no other account's primary group);
    // root's is group 0, the system's, which never counts as one.
    const bool own_group_is_private = ::geteuid() != 0;
    return {
        {"as_made", [](const fs::path&) {}, true},
        {"folder_0700", [](const fs::path& f) { ::chmod(f.c_str(), 0700); }, true},
        {"folder_group_writable_by_the_users_group", [](const fs::path& f) { ::chmod(f.c_str(), 0775); },
         own_group_is_private},
        {"folder_open_to_all", [](const fs::path& f) { ::chmod(f.c_str(), 0777); }, false},
        {"folder_sticky_open_to_all", [](const fs::path& f) { ::chmod(f.c_str(), 01777); }, false},
        {"folder_group_writable_open_to_all", [](const fs::path& f) { ::chmod(f.c_str(), 0757); }, false},
        // The files are judged one by one as they are opened, not by a list here.
        {"map_page_open_to_all", mode("map.html", 0666), true},
        {"settings_group_writable", mode(kModelName + "_config.ini", 0664), true},
        {"library_folder_open_to_all", mode("leaflet", 0777), true},
        {"files_missing",
         [](const fs::path& f) {
             fs::remove(f / "map.html");
             fs::remove_all(f / "leaflet");
         },
         true},
    };
}

fs::path make_program_folder(const fs::path& base, const char* name) {
    const fs::path f = base / name;
    fs::create_directory(f);
    ::chmod(f.c_str(), 0755);
    for (const std::string& file :
         {std::string("map.html"), kModelName + "_config.ini", kModelName + "_string.ini"}) {
        write_file(f / file);
        ::chmod((f / file).c_str(), 0644);
    }
    fs::create_directories(f / "leaflet" / "images");
    write_file(f / "leaflet" / "leaflet.js");
    write_file(f / "leaflet" / "images" / "a.png");
    for (const char* p : {"leaflet", "leaflet/images"})
        ::chmod((f / p).c_str(), 0755);
    for (const char* p : {"leaflet/leaflet.js", "leaflet/images/a.png"})
        ::chmod((f / p).c_str(), 0644);
    return f;
}

class OwnFolder : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "trevik-own-folder-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    fs::path base_;
};

} // namespace

// The same rows as root (the CI machine) and as an ordinary user: the folder is the user's own as
// installed or unpacked, and stops being so as soon as another user could change it.
TEST_F(OwnFolder, FolderMustBeClosedToOtherUsers) {
    for (const FolderCase& c : this_users_cases()) {
        const fs::path f = make_program_folder(base_, c.name);
        c.change(f);
        std::string why;
        EXPECT_EQ(folder_is_users_own(f, ::geteuid(), &why), c.own) << c.name << ": " << why;
        if (!c.own) {
            EXPECT_NE(why.find(f.string()), std::string::npos) << c.name << ": " << why;
        }
    }
    // The system's own folders are root's: trusted to read, whoever runs.
    EXPECT_TRUE(folder_is_users_own("/usr/bin", ::geteuid()));
    EXPECT_FALSE(folder_is_users_own(base_ / "missing", ::geteuid()));
    trevik_test::rerun_as_ordinary_user_when_root();
}

// The folder decided for the run, and why the executable's folder was given up when it was: the
// reason the error stream gives.
TEST_F(OwnFolder, AFolderGivenUpSaysWhy) {
    const fs::path per_user = base_ / "data" / "";
    const fs::path own = make_program_folder(base_, "own");
    ProgramFolderChoice choice = decide_program_folder(own, ::geteuid(), per_user);
    EXPECT_EQ(choice.folder, own / "");
    EXPECT_EQ(choice.given_up_because, "");

    const fs::path open = make_program_folder(base_, "open");
    ::chmod(open.c_str(), 0777);
    choice = decide_program_folder(open, ::geteuid(), per_user);
    EXPECT_EQ(choice.folder, per_user);
    EXPECT_EQ(choice.given_up_because, open.string() + " may be changed by other users");

    choice = decide_program_folder(base_ / "missing", ::geteuid(), per_user);
    EXPECT_EQ(choice.folder, per_user);
    EXPECT_NE(choice.given_up_because.find((base_ / "missing").string()), std::string::npos);
    trevik_test::rerun_as_ordinary_user_when_root();
}

// Entries of another user: only root can lay them out, and root runs the tests on CI.
TEST_F(OwnFolder, AnotherUsersFolderOrFileIsNeverTheUsersOwn) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    std::string problem;
    const passwd* other = trevik_test::as_user_detail::ordinary_user(problem);
    ASSERT_NE(other, nullptr) << problem;
    const uid_t uid = other->pw_uid;
    const gid_t gid = other->pw_gid;
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> change;
        uid_t judged_for;
        bool own;
    };
    std::string problem_b;
    const passwd* second = trevik_test::as_user_detail::test_user("trevik-test-b", problem_b);
    ASSERT_NE(second, nullptr) << problem_b;
    const gid_t second_gid = second->pw_gid;
    const Row rows[] = {
        {"roots_folder_for_root", [](const fs::path&) {}, 0, true},
        {"roots_folder_for_the_user", [](const fs::path&) {}, uid, true},
        {"the_users_folder_for_the_user", [&](const fs::path& f) { ::chown(f.c_str(), uid, gid); }, uid,
         true},
        {"the_users_folder_for_root", [&](const fs::path& f) { ::chown(f.c_str(), uid, gid); }, 0, false},
        // Made under umask 002: group-writable with the user's private group.
        {"the_users_folder_0775_with_the_users_private_group",
         [&](const fs::path& f) {
             ::chown(f.c_str(), uid, gid);
             ::chmod(f.c_str(), 0775);
         },
         uid, true},
        {"the_users_folder_0775_with_another_users_group",
         [&](const fs::path& f) {
             ::chown(f.c_str(), uid, second_gid);
             ::chmod(f.c_str(), 0775);
         },
         uid, false},
        {"roots_folder_0775_with_roots_group", [&](const fs::path& f) { ::chmod(f.c_str(), 0775); }, uid,
         false},
        {"the_users_folder_0777_with_the_users_private_group",
         [&](const fs::path& f) {
             ::chown(f.c_str(), uid, gid);
             ::chmod(f.c_str(), 0777);
         },
         uid, false},
        {"map_page_of_the_user_for_root",
         [&](const fs::path& f) { ::chown((f / "map.html").c_str(), uid, gid); }, 0, true},
    };
    for (const Row& r : rows) {
        const fs::path f = make_program_folder(base_, r.name);
        r.change(f);
        std::string why;
        EXPECT_EQ(folder_is_users_own(f, r.judged_for, &why), r.own) << r.name << ": " << why;
    }
}
