#include "viewer/program_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(ProgramFolder, ModulePathIsCutAfterItsLastSeparator) {
    EXPECT_EQ(folder_of_module_path("C:\\Program Files\\Tarsel\\trevik.exe"), "C:\\Program Files\\Tarsel\\");
    EXPECT_EQ(folder_of_module_path("/opt/tarsel/bin/trevik"), "/opt/tarsel/bin/");
    EXPECT_EQ(folder_of_module_path("C:\\a/b\\c/trevik"), "C:\\a/b\\");
    EXPECT_EQ(folder_of_module_path("trevik"), "trevik");
}

TEST(ProgramFolder, WritableExecutableFolderIsUsedElsePerUserFolder) {
    fs::path per_user = per_user_data_folder("/home/u/.data", "/home/u");
    EXPECT_EQ(per_user, fs::path("/home/u/.data/Tarsel Bendro/"));
    EXPECT_EQ(per_user_data_folder(nullptr, "/home/u"), fs::path("/home/u/.local/share/Tarsel Bendro/"));
    EXPECT_EQ(per_user_data_folder("relative", "/home/u"), fs::path("/home/u/.local/share/Tarsel Bendro/"));
    EXPECT_EQ(choose_program_folder("/opt/app", true, per_user), fs::path("/opt/app/"));
    EXPECT_EQ(choose_program_folder("/usr/lib/app", false, per_user), per_user);
}

TEST(ProgramFolder, RunningProgramFolderEndsWithASeparator) {
    fs::path module = get_module_path();
    ASSERT_TRUE(module.is_absolute());
    EXPECT_TRUE(fs::exists(module));
    EXPECT_EQ(get_module_directory(), module.parent_path());
    std::string folder = get_exe_folder().string();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    if (::access(get_module_directory().c_str(), W_OK) == 0) {
        EXPECT_EQ(fs::path(folder), get_module_directory() / "");
    }
}
