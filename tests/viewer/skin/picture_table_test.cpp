// The picture table holds every id the windows load, at the size each window needs, and every id
// the code loads is in it.
#include "picture_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Expected {
    int id;
    int width;
    int height;
};

// Sizes fixed by the windows: a skinned button is sized to its normal bitmap, so its pictures have
// its place's size; backgrounds and logos are drawn at their own size.
const Expected kExpected[] = {
    // Main window tool row and window buttons.
    {573, 105, 38},
    {574, 105, 38},
    {571, 104, 38},
    {572, 104, 38},
    {567, 104, 38},
    {568, 104, 38},
    {569, 104, 38},
    {570, 104, 38},
    {631, 64, 21},
    {632, 64, 21},
    {633, 64, 21},
    {634, 64, 21},
    {577, 38, 21},
    {578, 38, 21},
    {627, 38, 21},
    {628, 38, 21},
    {579, 36, 21},
    {580, 36, 21},
    {575, 37, 21},
    {576, 37, 21},
    // List, map and graph buttons.
    {583, 67, 28},
    {584, 67, 28},
    {581, 65, 28},
    {582, 65, 28},
    {585, 71, 28},
    {586, 71, 28},
    {587, 74, 33},
    {623, 74, 33},
    {624, 74, 33},
    {588, 74, 33},
    {589, 48, 33},
    {590, 48, 33},
    {591, 48, 33},
    {592, 48, 33},
    // Transport bar.
    {595, 56, 37},
    {596, 56, 37},
    {597, 52, 37},
    {598, 52, 37},
    {599, 52, 37},
    {600, 52, 37},
    {607, 52, 37},
    {608, 52, 37},
    {601, 52, 37},
    {602, 52, 37},
    {603, 51, 37},
    {604, 51, 37},
    {605, 53, 37},
    {606, 53, 37},
    // Speed and volume sliders: the control takes the background's size.
    {625, 137, 10},
    {179, 137, 10},
    // Backgrounds and logos.
    {637, 1050, 730},
    {261, 947, 730},
    {203, 960, 540},
    {209, 960, 540},
    {635, 1920, 1080},
    {636, 1920, 1080},
    // Card manager and settings close button, placed 17 x 17.
    {136, 17, 17},
    {137, 17, 17},
    {138, 17, 17},
};

TEST(PictureTable, HoldsEveryWindowPictureAtItsSize) {
    for (const auto& e : kExpected) {
        SCOPED_TRACE(e.id);
        const auto info = pictures::find_picture(e.id);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->width, e.width);
        EXPECT_EQ(info->height, e.height);
    }
}

TEST(PictureTable, ThumbStripsCutIntoWholeFrames) {
    // Thumb 177 has frames of 18 x 12, thumb 254 frames of 14 x 20, three frames side by side.
    const auto t177 = pictures::find_picture(177);
    ASSERT_TRUE(t177);
    EXPECT_EQ(t177->height, 12);
    EXPECT_EQ(t177->width, 3 * 18);
    const auto t254 = pictures::find_picture(254);
    ASSERT_TRUE(t254);
    EXPECT_EQ(t254->height, 20);
    EXPECT_EQ(t254->width, 3 * 14);
}

TEST(PictureTable, OtherWindowsPicturesArePresent) {
    for (int id : {128, 253, 256, 257, 258, 259, 260, 262,  263,  264,  265,  266, 267,
                   268, 269, 271, 272, 566, 609, 626, 1600, 1601, 1602, 1603, 1604}) {
        SCOPED_TRACE(id);
        const auto info = pictures::find_picture(id);
        ASSERT_TRUE(info.has_value());
        EXPECT_GT(info->width, 0);
        EXPECT_GT(info->height, 0);
    }
}

TEST(PictureTable, SortedUniqueAndUnknownIdsAbsent) {
    const auto table = pictures::picture_table();
    ASSERT_FALSE(table.empty());
    for (std::size_t i = 1; i < table.size(); ++i) {
        EXPECT_LT(table[i - 1].id, table[i].id);
    }
    // The speed read-out's digits are not part of the viewer's resources.
    for (int id : {0, -1, 521, 531, 99999}) {
        EXPECT_FALSE(pictures::find_picture(id).has_value()) << id;
    }
}

// Collects the bitmap ids the program's sources load with literal numbers: skins, slider strips,
// thumb strips and direct loads.
std::set<int> ids_loaded_by_sources(const std::filesystem::path& root) {
    std::set<int> ids;
    const std::regex calls(
        R"((SetSkin|SetBitmaps|SetThumbBitmap|SetBitmap|load_bitmap|load_pixmap)\s*\(\s*(\d+)(?:\s*,\s*(\d+))?(?:\s*,\s*(\d+))?(?:\s*,\s*(\d+))?)");
    std::vector<std::filesystem::path> files;
    for (const char* top : {"viewer", "player"}) {
        const auto dir = root / top;
        if (!std::filesystem::exists(dir)) {
            continue;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            const auto ext = entry.path().extension();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) {
                files.push_back(entry.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        for (std::sregex_iterator it(s.begin(), s.end(), calls), end; it != end; ++it) {
            const std::string fn = (*it)[1];
            // SetThumbBitmap(id, frame w, frame h) and SetBitmap(id, w, h) name one picture.
            const int last = (fn == "SetThumbBitmap" || fn == "SetBitmap" || fn.starts_with("load_")) ? 2 : 5;
            for (int g = 2; g <= last; ++g) {
                if ((*it)[g].matched) {
                    const int id = std::stoi((*it)[g]);
                    if (id != 0) {
                        ids.insert(id);
                    }
                }
            }
        }
    }
    return ids;
}

TEST(PictureTable, EveryIdTheSourcesLoadExists) {
    const char* src = std::getenv("TREVIK_SOURCE_DIR");
    if (src == nullptr) {
        src = TREVIK_TEST_SOURCE_DIR;
    }
    const auto ids = ids_loaded_by_sources(src);
    for (int id : ids) {
        EXPECT_TRUE(pictures::find_picture(id).has_value()) << "bitmap " << id << " is loaded but not drawn";
    }
}

} // namespace
