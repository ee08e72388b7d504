// Every window a user can open, created offscreen with the texts a real card gives them: each text
// of a label, button, check box, radio button, group title, drop-down entry, header section and list
// row fits the place its control has, in the window's own font, and draws no missing-glyph box.
#include "tests/support/window_fit.h"
#include "tools/screenshots/window_catalogue.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

namespace {

using trevik_test::FitProblem;
using trevik_test::WindowFit;

std::string listed(const std::vector<FitProblem>& problems) {
    std::string text;
    for (const FitProblem& p : problems)
        text += p.describe() + " (" + p.measures() + ")\n";
    return text;
}

class WindowFitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(window_catalogue::prepare()); }
    static void TearDownTestSuite() { window_catalogue::clean_up(); }

    // Every view of the window (each tab, each mode) is checked.
    std::vector<FitProblem> problems_of(const std::string& name) {
        std::vector<FitProblem> all;
        window_catalogue::each_view(name, [&](QWidget& window, const QString& view) {
            WindowFit fit(view);
            fit.check(window);
            all.insert(all.end(), fit.problems().begin(), fit.problems().end());
        });
        return all;
    }
};

TEST_F(WindowFitTest, EveryWindowIsKnown) {
    std::vector<std::string> views;
    for (const std::string& name : window_catalogue::names())
        window_catalogue::each_view(
            name, [&](QWidget&, const QString& view) { views.push_back(view.toStdString()); });
    // Card manager with three tabs, calendar in two modes, format options, settings with four tabs
    // and the two-channel page, password prompt, print, driving record, update window, two about
    // boxes (the settings' about tab and the update checker's), wait dialog, loading window.
    EXPECT_GE(views.size(), 17u);
}

TEST_F(WindowFitTest, TextsFitTheirPlacesInEveryWindow) {
    for (const std::string& name : window_catalogue::names()) {
        SCOPED_TRACE(name);
        const auto problems = problems_of(name);
        EXPECT_TRUE(problems.empty()) << listed(problems);
    }
}

// The check itself: a label made one pixel narrower than its text, or given a character no
// installed font has, is reported with its window, id and text.
TEST_F(WindowFitTest, CheckReportsATooNarrowLabelAndAMissingGlyph) {
    QWidget window;
    window.setFont(QApplication::font());
    auto* label = new QLabel(QStringLiteral("Video quality"), &window);
    label->setObjectName(QStringLiteral("1153"));
    const QFontMetrics fm(label->font());
    const int width =
        fm.boundingRect(QRect(0, 0, 1000, 100), Qt::AlignLeft | Qt::AlignTop, label->text()).width();
    label->setGeometry(0, 0, width, fm.height());
    {
        WindowFit fit(QStringLiteral("probe"));
        fit.check(window);
        EXPECT_TRUE(fit.problems().empty()) << listed(fit.problems());
    }
    label->resize(label->width() - 1, label->height());
    {
        WindowFit fit(QStringLiteral("probe"));
        fit.check(window);
        ASSERT_EQ(fit.problems().size(), 1u);
        EXPECT_EQ(fit.problems()[0].describe(), "probe: control 1153 \"Video quality\" too wide");
    }
    label->resize(label->width() + 1, label->height() - 1);
    {
        WindowFit fit(QStringLiteral("probe"));
        fit.check(window);
        ASSERT_EQ(fit.problems().size(), 1u);
        EXPECT_EQ(fit.problems()[0].what, "too tall");
    }
    // A private-use character: no font draws it.
    label->setText(QString(QChar(0xE000)));
    label->resize(100, 40);
    {
        WindowFit fit(QStringLiteral("probe"));
        fit.check(window);
        ASSERT_EQ(fit.problems().size(), 1u);
        EXPECT_EQ(fit.problems()[0].what, "missing glyph");
    }
}

// The same check over a real window: one of its labels made too narrow is named.
TEST_F(WindowFitTest, ANarrowedLabelOfARealWindowIsNamed) {
    bool narrowed = false;
    window_catalogue::each_view("settings", [&](QWidget& window, const QString& view) {
        if (view != "settings_recorder")
            return;
        auto* label = window.findChild<QLabel*>(QStringLiteral("1174"));
        ASSERT_NE(label, nullptr);
        ASSERT_EQ(label->text(), "Video quality");
        {
            WindowFit fit(view);
            fit.check(window);
            EXPECT_TRUE(fit.problems().empty()) << listed(fit.problems());
        }
        label->resize(label->width() - 12, label->height());
        WindowFit fit(view);
        fit.check(window);
        ASSERT_EQ(fit.problems().size(), 1u) << listed(fit.problems());
        EXPECT_EQ(fit.problems()[0].describe(), "settings_recorder: control 1174 \"Video quality\" too wide");
        narrowed = true;
    });
    EXPECT_TRUE(narrowed);
}

} // namespace
