// The about page's hidden button: it stays hidden, and its diagnostics run produces the update
// checker's arguments and the "test.prop" read while writing and showing nothing.
#include "about_page.h"
#include "viewer/program_folder.h"

#include <gtest/gtest.h>

#include <QPushButton>

namespace fs = std::filesystem;

namespace {

TEST(AboutPage, HiddenButtonRunsDiagnosticsAndDiscardsThem) {
    CAboutPage page({});
    page.EnsureCreated();
    page.show();
    auto* hidden = page.Item<QPushButton>(CAboutPage::kHiddenButton);
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(hidden->isVisible());

    const CAboutPage::Diagnostics d = CAboutPage::RunDiagnostics();
    EXPECT_TRUE(d.update_arguments.starts_with("v=")) << d.update_arguments;
    if (!fs::exists(get_module_directory() / "test.prop")) {
        EXPECT_FALSE(d.test_prop.opened);
        EXPECT_NE(d.test_prop.text.find(L"Cannot open a file."), std::wstring::npos);
    }

    std::vector<fs::path> before;
    for (const auto& e : fs::directory_iterator(get_exe_folder()))
        before.push_back(e.path());
    hidden->click();
    std::vector<fs::path> after;
    for (const auto& e : fs::directory_iterator(get_exe_folder()))
        after.push_back(e.path());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after) << "nothing written beside the program";
    EXPECT_FALSE(hidden->isVisible());
}

} // namespace
