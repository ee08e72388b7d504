#include "map_library.h"
#include "tests/support/as_ordinary_user.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class MapLibrary : public testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        m_root = fs::temp_directory_path() / ("trevik_map_library_" + std::to_string(rd()));
        fs::create_directories(m_root);
        m_exe = m_root / "bin";
        m_user = m_root / "user";
        write_file(m_exe / "leaflet" / "leaflet.js", "var L = {};");
        write_file(m_exe / "leaflet" / "leaflet.css", ".leaflet {}");
        write_file(m_exe / "leaflet" / "images" / "marker-icon.png", "PNG");
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path m_root;
    fs::path m_exe;
    fs::path m_user;
    std::string m_error;
};

TEST_F(MapLibrary, CopiedIntoAnotherProgramFolder) {
    ASSERT_TRUE(install_map_library(m_user, m_exe, m_error)) << m_error;
    EXPECT_EQ(read_file(m_user / "leaflet" / "leaflet.js"), "var L = {};");
    EXPECT_EQ(read_file(m_user / "leaflet" / "leaflet.css"), ".leaflet {}");
    EXPECT_EQ(read_file(m_user / "leaflet" / "images" / "marker-icon.png"), "PNG");
}

TEST_F(MapLibrary, ANewerBuildReplacesAnOlderCopy) {
    ASSERT_TRUE(install_map_library(m_user, m_exe, m_error)) << m_error;
    write_file(m_exe / "leaflet" / "leaflet.js", "var L = {version: 2};");
    fs::last_write_time(m_exe / "leaflet" / "leaflet.js",
                        fs::last_write_time(m_user / "leaflet" / "leaflet.js") + std::chrono::seconds(10));
    write_file(m_user / "leaflet" / "leaflet.css", "damaged");
    ASSERT_TRUE(install_map_library(m_user, m_exe, m_error)) << m_error;
    EXPECT_EQ(read_file(m_user / "leaflet" / "leaflet.js"), "var L = {version: 2};");
    EXPECT_EQ(read_file(m_user / "leaflet" / "leaflet.css"), ".leaflet {}");
}

void set_read_only(const fs::path& folder, bool read_only) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            fs::permissions(entry.path(), fs::perms::owner_write,
                            read_only ? fs::perm_options::remove : fs::perm_options::add);
}

TEST_F(MapLibrary, TheCopyOfAReadOnlyInstallIsTheUsersAndAnUpgradeReplacesIt) {
    // Root writes read-only files: the case runs as an ordinary user.
    if (trevik_test::rerun_as_ordinary_user_when_root())
        return;
    set_read_only(m_exe, true);
    ASSERT_TRUE(install_map_library(m_user, m_exe, m_error)) << m_error;
    EXPECT_NE(fs::status(m_user / "leaflet" / "leaflet.js").permissions() & fs::perms::owner_write,
              fs::perms::none);

    // The install is upgraded in place, read-only again.
    set_read_only(m_exe, false);
    write_file(m_exe / "leaflet" / "leaflet.js", "var L = {version: 2};");
    fs::last_write_time(m_exe / "leaflet" / "leaflet.js",
                        fs::last_write_time(m_user / "leaflet" / "leaflet.js") + std::chrono::seconds(10));
    set_read_only(m_exe, true);
    // A copy left read-only by an earlier start is replaced as well.
    fs::permissions(m_user / "leaflet" / "leaflet.js", fs::perms::owner_write, fs::perm_options::remove);
    ASSERT_TRUE(install_map_library(m_user, m_exe, m_error)) << m_error;
    EXPECT_EQ(read_file(m_user / "leaflet" / "leaflet.js"), "var L = {version: 2};");
    EXPECT_FALSE(fs::exists(m_user / "leaflet" / "leaflet.js.part"));
    set_read_only(m_exe, false);
}

TEST_F(MapLibrary, NothingToDoBesideTheExecutable) {
    ASSERT_TRUE(install_map_library(m_exe / "", m_exe, m_error)) << m_error;
    EXPECT_EQ(read_file(m_exe / "leaflet" / "leaflet.js"), "var L = {};");
}

TEST_F(MapLibrary, MissingLibraryIsReported) {
    fs::remove_all(m_exe / "leaflet");
    EXPECT_FALSE(install_map_library(m_user, m_exe, m_error));
    EXPECT_NE(m_error.find("leaflet"), std::string::npos) << m_error;
    EXPECT_FALSE(fs::exists(m_user / "leaflet"));
}

TEST_F(MapLibrary, UnwritableProgramFolderIsReported) {
    write_file(m_user, "a file where the folder should be");
    EXPECT_FALSE(install_map_library(m_user, m_exe, m_error));
    EXPECT_FALSE(m_error.empty());
}

} // namespace
