// A folder held by its descriptor: its files are judged when they are opened, through what is held.
#include "platform/folders/held_folder.h"

#include "tests/support/as_ordinary_user.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Not root's and not the test's: as root, every file of this owner belongs to another user.
constexpr uid_t kOtherOwner = 65534;

// Fixture with a folder per process, set to 0755 so only its owner may write in it whatever the
// umask left.
class HeldFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("held_folder_test." + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        ::chmod(folder_.c_str(), 0755);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The mode is set with chmod after writing, so the permissions tested are exactly the given
    // ones and not reduced by the umask.
    void write(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
        std::ofstream(path, std::ios::binary) << bytes;
        ::chmod(path.c_str(), mode);
    }

    fs::path folder_;
};

struct FileCase {
    const char* what;
    std::function<void(const fs::path& file, const fs::path& outside)> make;
    bool usable;
    const char* reason; // part of the refusal
};

// Each case makes in/test.prop in a fresh folder and reads it with a 64-byte limit. Only the plain
// file of the user's own, writable by no one else, is returned; every refusal carries its reason.
TEST_F(HeldFolderTest, AFileIsUsedOnlyWhenNoOtherUserCouldHaveWrittenIt) {
    const FileCase cases[] = {
        {"own plain file", [this](const fs::path& f, const fs::path&) { write(f, "own"); }, true, ""},
        {"group-writable", [this](const fs::path& f, const fs::path&) { write(f, "own", 0664); }, false,
         "may be changed by other users"},
        {"world-writable", [this](const fs::path& f, const fs::path&) { write(f, "own", 0606); }, false,
         "may be changed by other users"},
        {"another user's",
         [this](const fs::path& f, const fs::path&) {
             write(f, "planted");
             ASSERT_EQ(::chown(f.c_str(), kOtherOwner, kOtherOwner), 0);
         },
         false, "belongs to another user"},
        {"link to an own file",
         [this](const fs::path& f, const fs::path& outside) {
             // The link points to a private file of the user's own and is still refused, because
             // links are not followed at all.
             write(outside, "private", 0600);
             fs::create_symlink(outside, f);
         },
         false, "is a link"},
        {"FIFO", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, false,
         "is not a plain file"},
        {"folder", [](const fs::path& f, const fs::path&) { fs::create_directory(f); }, false,
         "is not a plain file"},
        {"too large", [this](const fs::path& f, const fs::path&) { write(f, std::string(65, 'x')); }, false,
         "is larger than 64 bytes"},
        {"missing", [](const fs::path&, const fs::path&) {}, false, "No such file"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_ / "in");
        fs::create_directory(folder_ / "in");
        ::chmod((folder_ / "in").c_str(), 0755);
        c.make(folder_ / "in" / "test.prop", folder_ / "outside");
        std::string why;
        const plat::HeldFolder held = plat::HeldFolder::open(folder_ / "in", &why);
        ASSERT_TRUE(held) << why;
        const auto bytes = held.read_file("test.prop", 64, &why);
        EXPECT_EQ(bytes.has_value(), c.usable) << why;
        if (c.usable)
            EXPECT_EQ(*bytes, "own");
        else
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        // Removes the link target made by the link case, so the next case starts without it.
        fs::remove(folder_ / "outside");
    }
}

// A file of the user's own is still not used where another user could replace it: a folder they may
// write without the sticky bit, or one of theirs.
TEST_F(HeldFolderTest, AFileIsUsedOnlyWhereNoOtherUserCouldReplaceIt) {
    // The folder's mode and owner vary while the file stays the user's own. Owner 0 is the test's
    // own user here, since changing owners needs root.
    struct Row {
        const char* what;
        mode_t folder_mode;
        uid_t folder_owner;
        bool usable;
    } rows[] = {
        {"own folder", 0755, 0, true},
        {"folder open to all", 0777, 0, false},
        {"folder writable by its group", 0775, 0, false},
        {"sticky folder open to all", 01777, 0, true},
        {"another user's sticky folder", 01777, kOtherOwner, false},
        {"another user's folder", 0755, kOtherOwner, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path in = folder_ / "in";
        fs::remove_all(in);
        fs::create_directory(in);
        write(in / "language.ini", "own");
        ::chmod(in.c_str(), r.folder_mode);
        ASSERT_EQ(::chown(in.c_str(), r.folder_owner, r.folder_owner), 0);
        const plat::HeldFolder held = plat::HeldFolder::open(in);
        ASSERT_TRUE(held);
        std::string why;
        const auto bytes = held.read_file("language.ini", 64, &why);
        EXPECT_EQ(bytes.has_value(), r.usable) << why;
        if (!r.usable) {
            // The refusal names the folder, so the message says which folder others could write
            // in.
            EXPECT_NE(why.find(in.string()), std::string::npos) << why;
        }
    }
}

// Debian gives every user a group of their own (a user private group) and a umask of 002: what the
// user makes is group-writable by that group alone, and stays the user's own.
TEST(UsersOwnGroup, AGroupIsTheUsersOwnOnlyWhenNoOneElseIsInIt) {
    // A group counts as the user's own only when it is that user's primary group with nobody else
    // in it; group 0 never counts, even for uid 0. owned_and_closed accepts 0775 only with the
    // owner's own group and refuses any write bit for others.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the rows name the test users, whom only root makes";
    std::string problem;
    const passwd* a = trevik_test::as_user_detail::test_user("trevik-test", problem);
    ASSERT_NE(a, nullptr) << problem;
    const uid_t a_uid = a->pw_uid;
    const gid_t a_gid = a->pw_gid;
    const passwd* b = trevik_test::as_user_detail::test_user("trevik-test-b", problem);
    ASSERT_NE(b, nullptr) << problem;
    const uid_t b_uid = b->pw_uid;
    const gid_t b_gid = b->pw_gid;
    EXPECT_TRUE(plat::group_is_users_own(a_gid, a_uid));
    EXPECT_TRUE(plat::group_is_users_own(b_gid, b_uid));
    EXPECT_FALSE(plat::group_is_users_own(b_gid, a_uid)) << "another user's group";
    EXPECT_FALSE(plat::group_is_users_own(a_gid, b_uid)) << "another user's group";
    EXPECT_FALSE(plat::group_is_users_own(0, 0)) << "the system's group";
    EXPECT_FALSE(plat::group_is_users_own(0, a_uid)) << "the system's group";
    EXPECT_TRUE(plat::owned_and_closed(a_uid, a_gid, 0775, a_uid));
    EXPECT_FALSE(plat::owned_and_closed(a_uid, b_gid, 0775, a_uid));
    EXPECT_FALSE(plat::owned_and_closed(a_uid, a_gid, 0777, a_uid)) << "others may write";
}

// As the ordinary user, with the umask 002 layout: a group-writable file in a group-writable folder,
// both of the user's private group, is read.
TEST(UsersOwnGroup, WhatTheUserMadeUnderUmask002IsRead) {
    // The rest runs only when the helper returns false, so that, as the comment above says, it
    // runs as the ordinary user.
    if (trevik_test::rerun_as_ordinary_user_when_root())
        return;
    std::string pattern = (fs::temp_directory_path() / "held-folder-upg-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    ::chmod(folder.c_str(), 0775);
    std::ofstream(folder / "language.ini") << "own";
    ::chmod((folder / "language.ini").c_str(), 0664);
    std::string why;
    const plat::HeldFolder held = plat::HeldFolder::open(folder);
    const auto bytes = held.read_file("language.ini", 64, &why);
    EXPECT_EQ(bytes.value_or(""), "own") << why;
    EXPECT_TRUE(held.closed_to_others(&why)) << why;
    fs::remove_all(folder);
}

// setfacl's entries (with "-d": the default list) set on path; its output when it fails.
testing::AssertionResult set_access_list(const fs::path& path, const std::vector<std::string>& entries) {
    // Builds "setfacl <entries> <path>"; run gives the exit status, and the captured output is
    // shown when it is not 0.
    std::vector<std::string> argv = {"setfacl"};
    argv.insert(argv.end(), entries.begin(), entries.end());
    argv.push_back(path.string());
    std::string output;
    if (trevik_test::as_user_detail::run(argv, output) == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "setfacl failed: " << output;
}

// Under an access list the mode's group bits are only its mask: the users and groups it names are
// judged one by one, as the user (as root, a file of root's with group write was refused anyway).
TEST(AccessList, WhoMayWriteIsReadFromTheAccessList) {
    std::string problem;
    // As root, both users are obtained here, so that the rerun as the ordinary user finds them.
    if (::geteuid() == 0) {
        ASSERT_NE(trevik_test::as_user_detail::test_user("trevik-test-b", problem), nullptr) << problem;
        ASSERT_NE(trevik_test::as_user_detail::ordinary_user(problem), nullptr) << problem;
    }
    if (trevik_test::rerun_as_ordinary_user_when_root())
        return;
    const passwd* other = ::getpwnam("trevik-test-b");
    ASSERT_NE(other, nullptr);
    const std::string other_user = std::to_string(other->pw_uid);
    const std::string other_group = std::to_string(other->pw_gid); // with trevik-test-b in it
    const std::string self = std::to_string(::geteuid());
    struct Row {
        const char* what;
        mode_t mode;                    // the file's, before its list
        std::vector<std::string> file;  // setfacl arguments for the file
        std::vector<std::string> folder; // setfacl arguments for the folder
        bool usable;
        std::string reason; // part of the refusal
    } rows[] = {
        {"named user with write", 0644, {"-m", "u:" + other_user + ":rw"}, {}, false,
         "its access list lets user " + other_user + " write"},
        {"named group with another member", 0644, {"-m", "g:" + other_group + ":rw"}, {}, false,
         "its access list lets group " + other_group + " write"},
        {"named user, the mask without write", 0644, {"-m", "u:" + other_user + ":rw,m::r"}, {}, true, ""},
        {"named user reading only", 0644, {"-m", "u:" + other_user + ":r"}, {}, true, ""},
        {"the user named", 0644, {"-m", "u:" + self + ":rw"}, {}, true, ""},
        {"the user's private group, no list", 0664, {}, {}, true, ""},
        {"folder whose default list gives another user write", 0644, {},
         {"-d", "-m", "u:" + other_user + ":rwx"}, false, "its default access list lets user " + other_user},
        {"folder whose default list gives another group write", 0644, {},
         {"-d", "-m", "g:" + other_group + ":rwx"}, false, "its default access list lets group"},
        {"folder another user may write through its list", 0644, {}, {"-m", "u:" + other_user + ":rwx"},
         false, "its access list lets user " + other_user + " write"},
        {"folder whose default list gives only reading", 0644, {}, {"-d", "-m", "u:" + other_user + ":rx"},
         true, ""},
    };
    // A base folder of 0755 from mkdtemp holds a fresh "in" folder for every row.
    std::string pattern = (fs::temp_directory_path() / "held-folder-acl-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path base = pattern;
    ::chmod(base.c_str(), 0755);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path folder = base / "in";
        fs::remove_all(folder);
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0755);
        const fs::path file = folder / "language.ini";
        std::ofstream(file) << "own";
        ::chmod(file.c_str(), r.mode);
        if (!r.file.empty()) {
            ASSERT_TRUE(set_access_list(file, r.file));
        }
        if (!r.folder.empty()) {
            ASSERT_TRUE(set_access_list(folder, r.folder));
        }
        std::string why;
        const plat::HeldFolder held = plat::HeldFolder::open(folder, &why);
        ASSERT_TRUE(held) << why;
        const auto bytes = held.read_file("language.ini", 64, &why);
        EXPECT_EQ(bytes.has_value(), r.usable) << why;
        if (!r.usable) {
            EXPECT_NE(why.find(r.reason), std::string::npos) << why;
        }
        // A folder judged on its own, as a subfolder is.
        if (!r.folder.empty()) {
            // Opening "in" from its parent must give the same verdict as reading a file inside it,
            // as must closed_to_others on the held folder.
            const plat::HeldFolder above = plat::HeldFolder::open(base);
            EXPECT_EQ(static_cast<bool>(above.open_folder("in", &why)), r.usable) << why;
            EXPECT_EQ(held.closed_to_others(&why), r.usable) << why;
        }
    }
    fs::remove_all(base);
}

// A trailing "/", "//", "/." or "/./" would normally resolve a link to its target; a held folder
// still refuses the link and accepts the real folder with the same tails.
TEST_F(HeldFolderTest, ALinkIsNotFollowedWithATrailingSeparator) {
    fs::create_directory(folder_ / "real");
    write(folder_ / "real" / "language.ini", "own");
    fs::create_directory_symlink(folder_ / "real", folder_ / "link");
    for (const std::string tail : {"/", "//", "/.", "/./"}) {
        SCOPED_TRACE(tail);
        std::string why;
        EXPECT_FALSE(plat::HeldFolder::open((folder_ / "link").string() + tail, &why));
        EXPECT_NE(why.find("is not a folder"), std::string::npos) << why;
        const plat::HeldFolder real = plat::HeldFolder::open((folder_ / "real").string() + tail, &why);
        ASSERT_TRUE(real) << why;
        EXPECT_EQ(real.read_file("language.ini", 64).value_or(""), "own");
    }
}

// The folder is held by its descriptor, so after renaming it away and planting a new folder under
// the same name, reads still come from the first folder.
TEST_F(HeldFolderTest, WhatIsReadIsTheFolderDecidedOnEvenAfterItsNameNamesAnother) {
    write(folder_ / "language.ini", "first");
    const plat::HeldFolder held = plat::HeldFolder::open(folder_);
    ASSERT_TRUE(held);
    // Renamed away and another folder made under the old name, with a planted file.
    const fs::path moved = folder_.string() + ".moved";
    fs::rename(folder_, moved);
    fs::create_directory(folder_);
    write(folder_ / "language.ini", "PLANTED");
    EXPECT_EQ(held.read_file("language.ini", 100).value_or(""), "first");
    fs::remove_all(moved);
}

// Only a single name directly in the folder is read; empty, ".", "..", and any name with a
// separator are refused with a reason.
TEST_F(HeldFolderTest, NamesThatLeaveTheFolderAreRefused) {
    fs::create_directory(folder_ / "sub");
    write(folder_ / "sub" / "x", "x");
    write(folder_ / "x", "x");
    const plat::HeldFolder sub = plat::HeldFolder::open(folder_ / "sub");
    for (const char* name : {"", ".", "..", "../x", "sub/x"}) {
        std::string why;
        EXPECT_FALSE(sub.read_file(name, 10, &why)) << name;
        EXPECT_FALSE(why.empty());
    }
}

// A subfolder is held only when it is a real folder of the user's own that others cannot write;
// the open, the foreign and the linked folders are each refused with their own reason.
TEST_F(HeldFolderTest, ASubfolderIsHeldOnlyWhenItIsTheUsersOwn) {
    fs::create_directory(folder_ / "own");
    ::chmod((folder_ / "own").c_str(), 0755);
    fs::create_directory(folder_ / "open");
    ::chmod((folder_ / "open").c_str(), 0777);
    fs::create_directory(folder_ / "foreign");
    ::chmod((folder_ / "foreign").c_str(), 0755);
    // Giving the folder to another owner needs root.
    ASSERT_EQ(::chown((folder_ / "foreign").c_str(), kOtherOwner, kOtherOwner), 0);
    fs::create_directory_symlink(folder_ / "own", folder_ / "link");
    const plat::HeldFolder held = plat::HeldFolder::open(folder_);
    std::string why;
    EXPECT_TRUE(held.open_folder("own", &why)) << why;
    EXPECT_FALSE(held.open_folder("open", &why));
    EXPECT_NE(why.find("may be changed by other users"), std::string::npos);
    EXPECT_FALSE(held.open_folder("foreign", &why));
    EXPECT_NE(why.find("belongs to another user"), std::string::npos);
    EXPECT_FALSE(held.open_folder("link", &why));
    EXPECT_NE(why.find("is not a folder"), std::string::npos);
}

// An exact match wins over other matches that differ only in case: "Logo_2.BMP" returns itself
// although "logo_2.bmp" matches too.
TEST_F(HeldFolderTest, NamesAreFoundWithoutRegardToCaseTheExactNameFirst) {
    write(folder_ / "LOGO_1.BMP", "a");
    write(folder_ / "logo_2.bmp", "b");
    write(folder_ / "Logo_2.BMP", "c");
    const plat::HeldFolder held = plat::HeldFolder::open(folder_);
    EXPECT_EQ(held.find_name_no_case("logo_1.bmp").value_or(""), "LOGO_1.BMP");
    EXPECT_EQ(held.find_name_no_case("Logo_2.BMP").value_or(""), "Logo_2.BMP");
    EXPECT_FALSE(held.find_name_no_case("LOGO_3.BMP"));
}

} // namespace
