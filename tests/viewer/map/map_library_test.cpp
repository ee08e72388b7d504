// Which Leaflet the map pages get: the first of the folders given whose "leaflet" folder, its
// "images" and every file of them is a plain file or folder of this user or root that nobody else
// may write, read through the held folder. Anything else (another user's, open to a group or to
// everyone, a link, a FIFO, too large, a piece missing) is no Leaflet from that folder.

#include "map_library.h"
#include "tests/support/as_ordinary_user.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), 0644);
}

// A whole Leaflet whose script names its folder.
void make_leaflet(const fs::path& folder, const std::string& mark) {
    write_file(folder / "leaflet" / "leaflet.js", "var L = '" + mark + "';");
    write_file(folder / "leaflet" / "leaflet.css", ".leaflet {}");
    for (std::string_view image : kLeafletImages)
        write_file(folder / "leaflet" / "images" / std::string(image), "PNG " + std::string(image));
    ::chmod((folder / "leaflet").c_str(), 0755);
    ::chmod((folder / "leaflet" / "images").c_str(), 0755);
}

enum class Fault {
    None,
    Missing,             // no "leaflet" folder
    FolderGroupWritable, // "leaflet" 0775
    FolderOpenToAll,     // "leaflet" 0777
    FolderOfAnotherUser, // "leaflet" the other user's
    FolderIsALink,       // "leaflet" a link to a sound Leaflet elsewhere
    ImagesOfAnotherUser, // "leaflet/images" the other user's
    ScriptGroupWritable, // leaflet.js 0664
    ScriptOfAnotherUser, // leaflet.js the other user's
    ScriptIsALink,       // leaflet.js a link to a sound file elsewhere
    ScriptIsAFifo,       // leaflet.js a FIFO: never waited on
    ScriptTooLarge,      // leaflet.js larger than the bound
    StyleMissing,        // no leaflet.css
    ImageMissing,        // no images/marker-shadow.png
    ImageOfAnotherUser,  // images/marker-icon.png the other user's
};

struct Case {
    const char* name;
    Fault module_fault;  // the executable's own folder
    Fault program_fault; // the program folder (a copy the user keeps)
    const char* used;    // "module", "program" or "" for none
    const char* why;     // part of the reason when none is used
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class MapLibrarySource : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        std::random_device rd;
        m_root = fs::temp_directory_path() / ("trevik_map_library_" + std::to_string(rd()));
        fs::create_directories(m_root);
        ::chmod(m_root.c_str(), 0755);
        std::string problem;
        const passwd* other = trevik_test::as_user_detail::test_user("trevik-test-b", problem);
        ASSERT_NE(other, nullptr) << problem;
        m_other = other->pw_uid;
    }
    void TearDown() override { fs::remove_all(m_root); }

    void lay_out(const fs::path& folder, Fault fault, const std::string& mark) {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0755);
        const fs::path leaflet = folder / "leaflet";
        if (fault == Fault::Missing)
            return;
        if (fault == Fault::FolderIsALink) {
            make_leaflet(m_root / ("elsewhere-" + mark), mark);
            fs::create_directory_symlink(m_root / ("elsewhere-" + mark) / "leaflet", leaflet);
            return;
        }
        make_leaflet(folder, mark);
        const auto give = [&](const fs::path& p) {
            ASSERT_EQ(::lchown(p.c_str(), m_other, m_other), 0) << p;
        };
        switch (fault) {
        case Fault::FolderGroupWritable:
            ::chmod(leaflet.c_str(), 0775);
            break;
        case Fault::FolderOpenToAll:
            ::chmod(leaflet.c_str(), 0777);
            break;
        case Fault::FolderOfAnotherUser:
            give(leaflet);
            break;
        case Fault::ImagesOfAnotherUser:
            give(leaflet / "images");
            break;
        case Fault::ScriptGroupWritable:
            ::chmod((leaflet / "leaflet.js").c_str(), 0664);
            break;
        case Fault::ScriptOfAnotherUser:
            give(leaflet / "leaflet.js");
            break;
        case Fault::ScriptIsALink:
            write_file(m_root / ("elsewhere-" + mark + ".js"), "var L = '" + mark + "';");
            fs::remove(leaflet / "leaflet.js");
            fs::create_symlink(m_root / ("elsewhere-" + mark + ".js"), leaflet / "leaflet.js");
            break;
        case Fault::ScriptIsAFifo:
            fs::remove(leaflet / "leaflet.js");
            ASSERT_EQ(::mkfifo((leaflet / "leaflet.js").c_str(), 0644), 0);
            break;
        case Fault::ScriptTooLarge:
            write_file(leaflet / "leaflet.js", std::string(kLeafletScriptMax + 1, ' '));
            break;
        case Fault::StyleMissing:
            fs::remove(leaflet / "leaflet.css");
            break;
        case Fault::ImageMissing:
            fs::remove(leaflet / "images" / "marker-shadow.png");
            break;
        case Fault::ImageOfAnotherUser:
            give(leaflet / "images" / "marker-icon.png");
            break;
        default:
            break;
        }
    }

    fs::path m_root;
    uid_t m_other = 0;
};

TEST_P(MapLibrarySource, TheFirstSoundLeafletIsUsedAndNothingElse) {
    const Case& c = GetParam();
    lay_out(m_root / "opt", c.module_fault, "module");
    lay_out(m_root / "data", c.program_fault, "program");
    const plat::HeldFolder module = plat::HeldFolder::open(m_root / "opt");
    const plat::HeldFolder program = plat::HeldFolder::open(m_root / "data");
    ASSERT_TRUE(module && program);
    const plat::HeldFolder* folders[] = {&module, &program};

    std::string why;
    const auto library = find_map_library(folders, &why);
    const std::string used = c.used;
    if (used.empty()) {
        ASSERT_FALSE(library) << library->script;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        return;
    }
    ASSERT_TRUE(library) << why;
    EXPECT_EQ(library->script, "var L = '" + used + "';");
    EXPECT_EQ(library->style, ".leaflet {}");
    ASSERT_EQ(library->images.size(), std::size(kLeafletImages));
    for (std::string_view image : kLeafletImages) {
        ASSERT_NE(library->image(image), nullptr) << image;
        EXPECT_EQ(*library->image(image), "PNG " + std::string(image));
    }
    EXPECT_EQ(library->from, ((used == "module" ? m_root / "opt" : m_root / "data") / "leaflet").string());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapLibrarySource,
    testing::Values(
        Case{"both_sound_the_installs_first", Fault::None, Fault::None, "module", ""},
        Case{"install_without_a_copy_of_the_users", Fault::None, Fault::Missing, "module", ""},
        // The install's is gone or not sound: the user's own copy, when it is sound.
        Case{"install_missing_users_copy", Fault::Missing, Fault::None, "program", ""},
        Case{"install_folder_open_to_a_group_users_copy", Fault::FolderGroupWritable, Fault::None, "program",
             ""},
        Case{"install_script_of_another_user_users_copy", Fault::ScriptOfAnotherUser, Fault::None, "program",
             ""},
        // Nothing sound anywhere.
        Case{"none_anywhere", Fault::Missing, Fault::Missing, "", "opt/leaflet: No such file or directory; "},
        Case{"folder_group_writable", Fault::FolderGroupWritable, Fault::Missing, "",
             "leaflet may be changed by other users"},
        Case{"folder_open_to_all", Fault::FolderOpenToAll, Fault::Missing, "",
             "leaflet may be changed by other users"},
        Case{"folder_of_another_user", Fault::FolderOfAnotherUser, Fault::Missing, "",
             "leaflet belongs to another user"},
        Case{"folder_a_link", Fault::FolderIsALink, Fault::Missing, "", "leaflet is not a folder"},
        Case{"images_of_another_user", Fault::ImagesOfAnotherUser, Fault::Missing, "",
             "images belongs to another user"},
        Case{"script_group_writable", Fault::ScriptGroupWritable, Fault::Missing, "",
             "leaflet.js may be changed by other users"},
        Case{"script_of_another_user", Fault::ScriptOfAnotherUser, Fault::Missing, "",
             "leaflet.js belongs to another user"},
        Case{"script_a_link", Fault::ScriptIsALink, Fault::Missing, "", "leaflet.js is a link"},
        Case{"script_a_fifo", Fault::ScriptIsAFifo, Fault::Missing, "", "leaflet.js is not a plain file"},
        Case{"script_too_large", Fault::ScriptTooLarge, Fault::Missing, "", "leaflet.js is larger than"},
        Case{"style_missing", Fault::StyleMissing, Fault::Missing, "", "leaflet.css"},
        Case{"image_missing", Fault::ImageMissing, Fault::Missing, "", "marker-shadow.png"},
        Case{"image_of_another_user", Fault::ImageOfAnotherUser, Fault::Missing, "",
             "marker-icon.png belongs to another user"},
        // Both unsound: each reason is given.
        Case{"both_of_another_user", Fault::ScriptOfAnotherUser, Fault::FolderOfAnotherUser, "",
             "opt/leaflet/leaflet.js belongs to another user; "}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The program folder that is the executable's own is read once, and an empty holder is passed over.
TEST(MapLibraryFolders, OneFolderTwiceIsReadOnceAndAnEmptyHolderIsPassedOver) {
    std::random_device rd;
    const fs::path root = fs::temp_directory_path() / ("trevik_map_library_once_" + std::to_string(rd()));
    fs::create_directories(root);
    write_file(root / "leaflet" / "leaflet.js", "var L = {};");
    const plat::HeldFolder held = plat::HeldFolder::open(root);
    const plat::HeldFolder empty;
    const plat::HeldFolder* folders[] = {&empty, &held, &held};
    std::string why;
    EXPECT_FALSE(find_map_library(folders, &why));
    EXPECT_EQ(why, (root / "leaflet" / "leaflet.css").string() + ": No such file or directory");
    fs::remove_all(root);
}

} // namespace
