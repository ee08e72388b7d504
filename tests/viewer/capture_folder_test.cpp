// The capture folder setting as every reader of it sees it: the saved folder when it is one the user
// may save into, else the default one in the home folder.
#include "viewer/capture_folder.h"

#include "platform/ini/atomic_file.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Whether HOME names the test's home folder.
enum class Home { Set, Unset };

// One case: the settings file's text (with "@" and "~" expanded before writing), whether HOME is
// set, and the folder the reader must return.
struct Row {
    const char* what;
    std::optional<std::string> file; // the settings file's bytes; none: no file
    Home home;
    // The expected folder below the row's base folder ("~" for the home folder itself); none: no
    // folder at all.
    std::optional<std::string> expected;
};

// The fallback folder below the home folder; after expand it becomes base_/home/Tarsel/capture.
constexpr const char* kDefault = "~/Tarsel/capture";

class CaptureFolderSetting : public testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        // A folder per process id, cleared first, so leftovers from an earlier run with the same
        // id cannot change a row's result.
        base_ = fs::path(testing::TempDir()) / ("capture_setting_" + std::to_string(::getpid()));
        fs::remove_all(base_);
        fs::create_directories(base_ / "home");
        fs::create_directories(base_ / "shots");
        // A plain file, so that a folder path running through it can never be made; the "a folder
        // inside a file" row relies on it.
        ASSERT_TRUE(plat::write_file_atomically(base_ / "a_file", "x"));
        // HOME is process-wide state that each row changes, so its value, or its absence, is kept
        // here for TearDown to put back.
        const char* home = std::getenv("HOME");
        saved_home_ = home ? std::optional<std::string>(home) : std::nullopt;
    }
    void TearDown() override {
        if (saved_home_)
            ::setenv("HOME", saved_home_->c_str(), 1);
        else
            ::unsetenv("HOME");
        fs::remove_all(base_);
    }
    // "@" in a row's text stands for the test's base folder, "~" at the start for the home folder.
    std::string expand(std::string text) const {
        // Each search restarts from the front, so every "@" in the row's text is replaced by the
        // base folder.
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@'))
            text.replace(at, 1, base_.native());
        // Only a leading "~" counts; one elsewhere in the text stays as it is.
        if (!text.empty() && text[0] == '~')
            text.replace(0, 1, (base_ / "home").native());
        return text;
    }
    fs::path base_;
    std::optional<std::string> saved_home_;
};

TEST_P(CaptureFolderSetting, OneReadingOneFallback) {
    const Row& row = GetParam();
    if (row.home == Home::Set)
        ::setenv("HOME", (base_ / "home").c_str(), 1);
    else
        ::unsetenv("HOME");
    // When the row has no file text this path is never written, so the reader sees no settings
    // file at all.
    const fs::path settings = base_ / "Tarsel Bendro_config.ini";
    if (row.file) {
        ASSERT_TRUE(plat::write_file_atomically(settings, expand(*row.file)));
    }

    const std::optional<fs::path> folder = capture_folder_setting(settings);

    // No folder is expected only in rows where HOME is unset and nothing usable is saved, e.g. "no
    // home, nothing saved".
    if (!row.expected) {
        EXPECT_EQ(folder, std::nullopt) << row.what;
        return;
    }
    ASSERT_TRUE(folder.has_value()) << row.what;
    EXPECT_EQ(folder->native(), expand(*row.expected)) << row.what;
    // The default folder must not be created as a side effect of reading the setting.
    EXPECT_FALSE(fs::exists(base_ / "home" / "Tarsel")) << "reading creates nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureFolderSetting,
    testing::Values(
        Row{"no settings file", std::nullopt, Home::Set, kDefault},
        Row{"no capture section", "[GENERAL]\r\nOPENFOLDERPATH=/x\r\n", Home::Set, kDefault},
        Row{"an empty value", "[CAPTURE]\r\nSAVEPATH=\r\n", Home::Set, kDefault},
        Row{"the language file's N/A", "[CAPTURE]\r\nSAVEPATH=N/A\r\n", Home::Set, kDefault},
        Row{"an existing folder", "[CAPTURE]\r\nSAVEPATH=@/shots\r\n", Home::Set, "@/shots"},
        Row{"a folder still to be made", "[capture]\r\nsavepath=@/shots/new/day\r\n", Home::Set,
            "@/shots/new/day"},
        Row{"a name that is not UTF-8", "[CAPTURE]\r\nSAVEPATH=@/caf\xE9\r\n", Home::Set, "@/caf\xE9"},
        Row{"a Windows default folder", "[CAPTURE]\r\nSAVEPATH=C:\\CAPTURE\r\n", Home::Set, "~/CAPTURE"},
        Row{"a Windows folder in lower case", "[CAPTURE]\r\nSAVEPATH=c:\\Tarsel\\pics\r\n", Home::Set,
            "~/Tarsel/pics"},
        Row{"a relative folder", "[CAPTURE]\r\nSAVEPATH=pictures\r\n", Home::Set, kDefault},
        Row{"a folder inside a file", "[CAPTURE]\r\nSAVEPATH=@/a_file/pictures\r\n", Home::Set, kDefault},
        Row{"a folder nobody may make", "[CAPTURE]\r\nSAVEPATH=/proc/1/pictures\r\n", Home::Set, kDefault},
        Row{"no home, a folder of its own", "[CAPTURE]\r\nSAVEPATH=@/shots\r\n", Home::Unset, "@/shots"},
        Row{"no home, a Windows folder", "[CAPTURE]\r\nSAVEPATH=C:\\CAPTURE\r\n", Home::Unset, std::nullopt},
        Row{"no home, nothing saved", std::nullopt, Home::Unset, std::nullopt}),
    [](const testing::TestParamInfo<Row>& info) {
        // Test names allow only letters and digits here, so every other character becomes '_',
        // e.g. "the language file's N/A" gives "the_language_file_s_N_A".
        std::string name = info.param.what;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

} // namespace
