// trevik_make_pictures as a developer runs it on a machine without a display: every picture and the
// contact sheet are written without being told to run headless, and a zoom or folder it cannot take
// is refused before anything is written.
#include "picture_table.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

class MakePictures : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device device;
        root = fs::temp_directory_path() / ("make-pictures-" + std::to_string(device()));
        fs::create_directories(root / "work");
        fs::create_directories(root / "capture");
        place.working_folder = root / "work";
        place.capture_folder = root / "capture";
        place.environment = {
            {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}};
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path root;
    tool_test::RunPlace place;
};

TEST_F(MakePictures, WritesEveryPictureWithoutADisplay) {
    const auto r = tool_test::run_program(MAKE_PICTURES, {"pictures", "2"}, place);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const fs::path out = root / "work/pictures";
    for (const auto& info : pictures::picture_table()) {
        const std::string name = std::to_string(info.id) + "_" + std::string(info.name) + ".png";
        EXPECT_GT(fs::file_size(out / name), 0u) << name;
    }
    EXPECT_GT(fs::file_size(out / "contact_sheet.png"), 0u);
}

TEST_F(MakePictures, RefusesWhatItCannotTakeBeforeWritingAnything) {
    const std::vector<std::vector<std::string>> refused{
        {"--out"}, {"pictures", "0"}, {"pictures", "9"}, {"pictures", "two"}, {"pictures", "2", "more"}, {}};
    for (const auto& args : refused) {
        SCOPED_TRACE(args.empty() ? "(nothing)" : args.front() + " " + (args.size() > 1 ? args[1] : ""));
        const auto r = tool_test::run_program(MAKE_PICTURES, args, place);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("Usage: trevik_make_pictures"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(root / "work"));
    }
}

} // namespace
