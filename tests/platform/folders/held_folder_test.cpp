// A folder held by its descriptor: its files are judged when they are opened, through what is held.
#include "platform/folders/held_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Not root's and not the test's: as root, every file of this owner belongs to another user.
constexpr uid_t kOtherOwner = 65534;

class HeldFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("held_folder_test." + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        ::chmod(folder_.c_str(), 0755);
    }
    void TearDown() override { fs::remove_all(folder_); }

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
        fs::remove(folder_ / "outside");
    }
}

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

TEST_F(HeldFolderTest, ASubfolderIsHeldOnlyWhenItIsTheUsersOwn) {
    fs::create_directory(folder_ / "own");
    ::chmod((folder_ / "own").c_str(), 0755);
    fs::create_directory(folder_ / "open");
    ::chmod((folder_ / "open").c_str(), 0777);
    fs::create_directory(folder_ / "foreign");
    ::chmod((folder_ / "foreign").c_str(), 0755);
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
