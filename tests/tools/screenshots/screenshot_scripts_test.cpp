// The screenshot scripts with a map, run as a developer runs them from a build folder: under Xvfb
// with openbox, over a generated card. The program folder they make gets Leaflet as an install
// leaves it, so every map shows Leaflet and the pictures are written; with a Leaflet the viewer
// refuses, the script fails with the reason and writes no picture of "Cannot connect to map data".
#include "program_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ShotCase {
    const char* name;
    const char* script;                   // below tools/screenshots
    const char* tool;                     // below the build's tools-bin
    bool takes_card;                      // the script's third argument is the card
    std::vector<const char*> maps;        // "map shown: NAME" lines the tool prints
    std::vector<const char*> pictures;    // written into the output folder
    bool leaflet_refused;                 // the build's Leaflet has a script the viewer refuses
};

void PrintTo(const ShotCase& c, std::ostream* os) {
    *os << c.name;
}

class ScreenshotScripts : public testing::TestWithParam<ShotCase> {
protected:
    void SetUp() override {
        std::random_device device;
        root = fs::temp_directory_path() / ("screenshot-scripts-" + std::to_string(device()));
        fs::create_directories(root / "work");
        fs::create_directories(root / "capture");
        place.working_folder = root / "work";
        place.capture_folder = root / "capture";
        place.time_allowed = std::chrono::minutes(4);
        // As from a developer's shell: the script gives the tool its display.
        place.environment = {{"DISPLAY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt},
                             {"QT_QPA_PLATFORM", std::nullopt}};
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A build folder with the tool and the player control of this build, and a Leaflet whose
    // script would end its element in the page (the viewer refuses it).
    fs::path BuildWithRefusedLeaflet(const ShotCase& c) {
        const fs::path build = root / "build";
        fs::create_directories(build / "tools-bin");
        fs::create_directories(build / "bin");
        fs::create_symlink(fs::path(SHOT_BUILD_DIR) / "tools-bin" / c.tool, build / "tools-bin" / c.tool);
        fs::create_symlink(SHOT_NIVORA, build / "bin" / "nivora.so");
        fs::copy(fs::path(SHOT_BUILD_DIR) / "bin" / "leaflet", build / "bin" / "leaflet", fs::copy_options::recursive);
        std::ofstream(build / "bin" / "leaflet" / "leaflet.js", std::ios::trunc)
            << "window.L = {};</script><script>document.title = 'cut';";
        return build;
    }

    fs::path root;
    tool_test::RunPlace place;
};

TEST_P(ScreenshotScripts, ShowTheMapOrFailWithTheReason) {
    const ShotCase& c = GetParam();
    const fs::path build = c.leaflet_refused ? BuildWithRefusedLeaflet(c) : fs::path(SHOT_BUILD_DIR);
    const fs::path out = root / "pictures";
    std::vector<std::string> args{fs::path(SHOT_SOURCE_DIR) / "tools" / "screenshots" / c.script, build, out};
    if (c.takes_card) {
        const auto card = tool_test::run_program(
            SHOT_CARDGEN, {(root / "card").string(), "--minutes", "3", "--channels", "4"}, place);
        ASSERT_EQ(card.exit_code, 0) << card.err;
        args.push_back(root / "card");
    }
    const auto run = tool_test::run_program("/bin/sh", args, place);
    ASSERT_FALSE(run.timed_out);
    if (c.leaflet_refused) {
        EXPECT_NE(run.exit_code, 0) << run.out;
        EXPECT_NE(run.err.find("could not be shown"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("would end its element"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("map shown:"), std::string::npos) << run.out;
        for (const char* picture : c.pictures)
            EXPECT_FALSE(fs::exists(out / picture)) << picture;
        return;
    }
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (const char* map : c.maps)
        EXPECT_NE(run.out.find(std::string("map shown: ") + map + "\n"), std::string::npos)
            << map << "\n" << run.out << run.err;
    for (const char* picture : c.pictures) {
        std::error_code ec;
        EXPECT_GT(fs::file_size(out / picture, ec), 0u) << picture;
    }
}

const std::vector<const char*> kDrivePictures{"drive_record_replay_screen.png", "drive_record_replay.png"};
const std::vector<const char*> kMainPictures{"main_window.png", "main_window_map_hidden.png",
                                             "main_window_full_screen.png", "main_window_full_screen_4_3.png"};

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScreenshotScripts,
    testing::Values(ShotCase{"drive_record", "drive_record.sh", "trevik_drive_record_shot", true,
                             {"main window", "route", "address"}, kDrivePictures, false},
                    ShotCase{"drive_record_leaflet_refused", "drive_record.sh", "trevik_drive_record_shot", true,
                             {}, kDrivePictures, true},
                    ShotCase{"main_window", "main_window.sh", "trevik_main_window_shot", false, {"main window"},
                             kMainPictures, false},
                    ShotCase{"main_window_leaflet_refused", "main_window.sh", "trevik_main_window_shot", false,
                             {}, kMainPictures, true}),
    [](const testing::TestParamInfo<ShotCase>& i) { return std::string(i.param.name); });

} // namespace
